/*
 * Checks a compressed-row sparse matrix that owns its three arrays together with a backend handle
 * that points into them. The handle is only valid while those arrays stay where they are, so the
 * move tests compare pointers as well as products. Whether a move takes the arrays or copies them
 * depends on the memory resources of both sides. Multiplying by a vector of ones gives the row
 * sums, which shows that a handle still reads the right data.
 */
#include "n_array/type/sparse_matrix.hpp"

#include <memory_resource>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/panic.hpp"
#include "math_backend/sparse/sparse_matrix_operation.hpp"

namespace telka {
namespace {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::sparse_matrix_type_t;
using bast::uplo_t;

// [[1, 0, 2], [0, 0, 0], [0, 3, 0]] on the given resource.
sparse_matrix<double> example(std::pmr::memory_resource* resource = std::pmr::get_default_resource()) {
  // The arrays are values, column indices and row offsets. Row 0 owns entries 0 and 1, row 1 is
  // empty because its offsets are 2 and 2, and row 2 owns entry 2 in column 1.
  return {3, 3, n_array<double, 1>{1, 2, 3}, n_array<long, 1>{0, 2, 1}, n_array<long, 1>{0, 2, 2, 3}, resource};
}

// Returns the row sums through the handle, {3, 0, 3} for the example. Both vectors have three
// entries, so only a 3 x 3 matrix with a handle may be passed.
std::vector<double> times_ones(sparse_matrix<double> const& a) {
  std::vector<double> x(3, 1.0), y(3, 0.0);
  mbksp::sparse_multiply_matrix_vector(matrix_operation_t::none, 1.0, a.handle(), sparse_matrix_type_t::general,
                                       uplo_t::lower, matrix_diagonal_fill_t::stored, x.data(), 0.0, y.data());
  return y;
}

TEST(sparse_matrix, handle_reads_the_member_arrays) {
  auto a = example();
  EXPECT_EQ(a.rows(), 3);
  EXPECT_EQ(a.columns(), 3);
  EXPECT_EQ(a.nonzero_count(), 3);
  ASSERT_NE(a.handle().handle(), nullptr);
  EXPECT_EQ(a.handle().handle()->values, a.values().data());
  EXPECT_EQ(times_ones(a), (std::vector<double>{3, 0, 3}));
}

TEST(sparse_matrix, no_nonzeros_means_no_handle) {
  sparse_matrix<double> empty;
  EXPECT_EQ(empty.handle().handle(), nullptr);
  // A well-formed 2 x 4 matrix whose offsets are all zero gets no handle either, so callers must
  // allow for a null one.
  sparse_matrix<double> zero(2, 4, n_array<double, 1>(), n_array<long, 1>(), n_array<long, 1>{0, 0, 0});
  EXPECT_EQ(zero.handle().handle(), nullptr);
}

TEST(sparse_matrix, move_construction_takes_arrays_and_handle) {
  auto a = example();
  auto* handle = a.handle().handle();
  auto* values = a.values().data();
  sparse_matrix<double> b(std::move(a));
  EXPECT_EQ(b.handle().handle(), handle);
  EXPECT_EQ(b.values().data(), values);
  // The source gives up both handle and arrays; if it kept the handle, two objects would own it.
  EXPECT_EQ(a.handle().handle(), nullptr);
  EXPECT_EQ(a.values().data(), nullptr);
  EXPECT_EQ(times_ones(b), (std::vector<double>{3, 0, 3}));
}

TEST(sparse_matrix, move_assignment_on_the_same_resource_takes_the_handle) {
  auto a = example();
  auto* handle = a.handle().handle();
  // The target starts with a handle of its own, so the assignment has to replace existing state,
  // not just fill an empty object.
  sparse_matrix<double> b(1, 1, n_array<double, 1>{5}, n_array<long, 1>{0}, n_array<long, 1>{0, 1});
  b = std::move(a);
  EXPECT_EQ(b.rows(), 3);
  EXPECT_EQ(b.handle().handle(), handle);
  EXPECT_EQ(a.handle().handle(), nullptr);
  EXPECT_EQ(times_ones(b), (std::vector<double>{3, 0, 3}));
}

TEST(sparse_matrix, move_assignment_across_resources_copies_and_builds_its_own_handle) {
  auto outer = make_scoped_allocator();
  // This matrix lives on a different resource from the source below, so it cannot adopt the
  // source's memory. It copies the arrays and needs a new handle over the copies.
  sparse_matrix<double> b(&outer);
  {
    // Declared before the matrix so that it is destroyed after it. Both are gone once the block
    // ends, so the checks that follow depend on b holding no pointer into this memory.
    std::pmr::monotonic_buffer_resource other;
    auto a = example(&other);
    auto* source_handle = a.handle().handle();
    b = std::move(a);
    EXPECT_NE(b.handle().handle(), nullptr);
    EXPECT_NE(b.handle().handle(), source_handle);
    EXPECT_NE(b.values().data(), a.values().data());
    EXPECT_EQ(a.handle().handle(), source_handle); // the source keeps its own
    EXPECT_EQ(times_ones(a), (std::vector<double>{3, 0, 3}));
  }
  EXPECT_EQ(b.handle().handle()->values, b.values().data());
  EXPECT_EQ(times_ones(b), (std::vector<double>{3, 0, 3}));
}

TEST(sparse_matrix, construction_on_another_resource_copies_the_arrays) {
  std::pmr::monotonic_buffer_resource other;
  n_array<double, 1> values{1, 2, 3};
  // Saved before the move, and later only compared, never dereferenced. The values start on the
  // default resource, so placing them on the other one forces a copy.
  auto* original = values.data();
  sparse_matrix<double> a(3, 3, std::move(values), n_array<long, 1>{0, 2, 1}, n_array<long, 1>{0, 2, 2, 3}, &other);
  EXPECT_NE(a.values().data(), original);
  EXPECT_EQ(a.values().resource(), &other);
  EXPECT_EQ(times_ones(a), (std::vector<double>{3, 0, 3}));
}

TEST(sparse_matrix, inconsistent_arrays_fail_to_build_the_handle) {
  // While this scope is alive a panic reaches the test as an exception, which lets the message be
  // compared.
  bassy::panic_recovery_scope scope;
  testing::internal::CaptureStderr();
  try {
    // The offsets and the two values agree, but column index 7 lies outside a matrix with three
    // columns.
    sparse_matrix<double> a(3, 3, n_array<double, 1>{1, 2}, n_array<long, 1>{0, 7}, n_array<long, 1>{0, 1, 2, 2});
    ADD_FAILURE();
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "failed to construct sparse matrix: rcode 3");
  }
  testing::internal::GetCapturedStderr();
}

} // namespace
} // namespace telka
