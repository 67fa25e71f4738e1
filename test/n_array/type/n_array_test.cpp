/*
 * Checks the owning array: how it obtains, keeps, hands over and returns its buffer, and how
 * assignment copies elements into it. A counting_resource serves as the memory source, so tests
 * can check the number, size and alignment of requests as well as the contents. A move takes over
 * the buffer when the two resources compare equal, and otherwise copies and leaves the source as
 * it was. Later tests cover symmetric storage, where assignment writes just the lower triangle,
 * and expressions that read the very array being assigned. Panics are observed through panic_of,
 * which returns their message and what they printed.
 */
#include "n_array/type/n_array.hpp"

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/memory/counting_resource.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "base/system/panic.hpp"

namespace telka {
namespace {

using telka::testkit::counting_resource;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Gives the pointer as an integer so that alignment can be tested with a remainder.
std::uintptr_t address(void const* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Runs f inside a recovery scope and returns the panic's message and what
// went to standard error.
template <class F>
std::pair<std::string, std::string> panic_of(F&& f) {
  bassy::panic_recovery_scope scope;
  // f may throw nothing but panic_error: another exception would skip the matching
  // GetCapturedStderr, and GoogleTest allows one capture of standard error at a time.
  CaptureStderr();
  // Stays in place when f returns normally, so a comparison with the expected panic text then
  // fails.
  std::string message = "<no panic>";
  try {
    f();
  } catch (bassy::panic_error const& e) {
    message = e.what();
  }
  return {message, GetCapturedStderr()};
}

TEST(n_array, an_empty_array_has_no_buffer_and_never_touches_its_resource) {
  // The resource outlives the inner block, so the counts read after it include what the arrays'
  // destructors did.
  counting_resource r;
  {
    n_array<double, 2> a(&r);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.extents(), (shape<2>{0, 0}));
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(a.resource(), &r);
    // One zero extent makes the element count 0, so no buffer is needed, yet the other extent must
    // still be remembered.
    n_array<double, 2> b({0, 5}, &r);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.extents(), (shape<2>{0, 5}));
    b.resize({7, 0});
    EXPECT_EQ(b.data(), nullptr);
  }
  EXPECT_EQ(r.allocations, 0);
  EXPECT_EQ(r.deallocations, 0);
}

TEST(n_array, the_default_resource_is_used_when_none_is_given) {
  n_array<double, 1> a;
  n_array<long, 1> b(3);
  EXPECT_EQ(a.resource(), std::pmr::get_default_resource());
  EXPECT_EQ(b.resource(), std::pmr::get_default_resource());
}

TEST(n_array, a_shape_takes_a_buffer_of_exactly_its_count_aligned_to_64) {
  counting_resource r;
  {
    n_array<double, 3> a({2, 3, 4}, &r);
    EXPECT_EQ(a.capacity(), 24);
    EXPECT_EQ(a.size(), 24);
    EXPECT_EQ(r.last_size, 24 * sizeof(double));
    EXPECT_EQ(r.last_alignment, 64u);
    EXPECT_EQ(address(a.data()) % 64, 0u);
    // The request is for exactly 5 bytes: the alignment of 64 does not round the size up.
    n_array<signed char, 1> c(5, &r);
    EXPECT_EQ(r.last_size, 5u);
    EXPECT_EQ(r.last_alignment, 64u);
  }
  EXPECT_EQ(r.deallocations, 2);
}

TEST(n_array, element_storage_is_column_major) {
  n_array<double, 3> a({2, 3, 4});
  for (long k = 0; k < a.size(); ++k) a[k] = static_cast<double>(k);
  EXPECT_EQ(a(1, 2, 3), 23.0);
  // The offset is i + 2 * (j + 3 * k), here 1 + 2 * 11 = 23, which is also the value stored there
  // by the loop.
  EXPECT_EQ(&a(1, 2, 3), a.data() + 1 + 2 * (2 + 3 * 3));
  n_array<double, 2> m(2, 3);
  EXPECT_EQ(&m(1, 2), m.data() + 1 + 2 * 2);
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m.columns(), 3);
}

TEST(n_array, fill_and_initializer_list_construction) {
  n_array<double, 2> m({2, 2}, 1.5);
  for (double x : m) EXPECT_EQ(x, 1.5);
  // Bare numbers in braces are elements. An extent goes in parentheses, as in b(3) above, or in
  // inner braces followed by a fill value, as in m here.
  n_array<long, 1> v{4, 5, 6};
  ASSERT_EQ(v.size(), 3);
  EXPECT_EQ(v(2), 6);
  n_array<double, 1> e{};
  EXPECT_EQ(e.data(), nullptr);
}

TEST(n_array, copy_assignment_keeps_a_large_enough_buffer_and_grows_exactly) {
  counting_resource r;
  double source[7] = {1, 2, 3, 4, 5, 6, 7};
  n_array<double, 1> a(5, &r);
  double* buffer = a.data();
  // Three elements fit the capacity of 5, so the buffer is reused and only the extent changes. The
  // resource sees no second request.
  a.copy_assign(source, {3});
  EXPECT_EQ(a.data(), buffer);
  EXPECT_EQ(a.capacity(), 5);
  EXPECT_EQ(a.extent(), 3);
  EXPECT_EQ(a(2), 3.0);
  EXPECT_EQ(r.allocations, 1);
  // Seven elements do not fit. The new buffer holds exactly 7, with no spare room for later
  // growth, and the old one goes back to the resource.
  a.copy_assign(source, {7});
  EXPECT_EQ(a.capacity(), 7);
  EXPECT_EQ(a.extent(), 7);
  EXPECT_EQ(a(6), 7.0);
  EXPECT_EQ(r.allocations, 2);
  EXPECT_EQ(r.deallocations, 1);
  EXPECT_EQ(r.last_size, 7 * sizeof(double));
  // Capacity never shrinks.
  a.copy_assign(source, {2});
  EXPECT_EQ(a.capacity(), 7);
  EXPECT_EQ(r.allocations, 2);
}

TEST(n_array, assignment_from_views_and_owners_copies_their_elements) {
  counting_resource r;
  n_array<double, 2> source({2, 3});
  for (long k = 0; k < 6; ++k) source[k] = k + 1.0;
  n_array<double, 2> a(&r);
  a = source.view();
  EXPECT_EQ(a.extents(), (shape<2>{2, 3}));
  EXPECT_EQ(a(1, 2), 6.0);
  EXPECT_EQ(a.capacity(), 6);
  n_array_view<double const, 2> cv = source.view();
  // Changed after cv was made: a view reads the storage at assignment time, so a(0, 0) becomes -1.
  source(0, 0) = -1.0;
  a = cv;
  EXPECT_EQ(a(0, 0), -1.0);
  n_array<double, 2> b(&r);
  b = source;
  EXPECT_EQ(b(1, 1), 4.0);
  EXPECT_EQ(b.resource(), &r);
  // A strided block.
  b = source.view().block(0, 1, 2, 2);
  EXPECT_EQ(b.extents(), (shape<2>{2, 2}));
  EXPECT_EQ(b(0, 0), 3.0);
  EXPECT_EQ(b(1, 1), 6.0);
}

TEST(n_array, copy_construction_gives_an_exact_buffer_on_the_requested_resource) {
  counting_resource r, s;
  n_array<double, 2> a({2, 3}, 2.0, &r);
  // Leaves a with 4 elements in a buffer for 6, so the capacity of 4 in its copy shows that a copy
  // is sized by the element count.
  a.resize({2, 2});
  n_array<double, 2> b(a, &s);
  EXPECT_EQ(b.resource(), &s);
  EXPECT_EQ(b.capacity(), 4);
  EXPECT_EQ(b.extents(), (shape<2>{2, 2}));
  EXPECT_EQ(b(1, 1), 2.0);
  // A plain copy lives on the default resource, whatever the source's.
  n_array<double, 2> c(a);
  EXPECT_EQ(c.resource(), std::pmr::get_default_resource());
  EXPECT_EQ(c(0, 1), 2.0);
  // An empty source copies its extents and takes no buffer.
  n_array<double, 2> empty({0, 5}, &r);
  n_array<double, 2> d(empty, &s);
  EXPECT_EQ(d.extents(), (shape<2>{0, 5}));
  EXPECT_EQ(d.data(), nullptr);
  // The one allocation on s is b's; the empty copy made none.
  EXPECT_EQ(s.allocations, 1);
}

TEST(n_array, copy_construction_from_a_view_onto_a_resource) {
  counting_resource r;
  double data[4] = {1, 2, 3, 4};
  n_array<double, 1> a(n_array_view<double const, 1>(data, 4), &r);
  EXPECT_EQ(a.resource(), &r);
  EXPECT_EQ(a(3), 4.0);
  EXPECT_EQ(a.capacity(), 4);
}

TEST(n_array, move_construction_takes_everything_and_empties_the_source) {
  counting_resource r;
  n_array<double, 2> a({3, 2}, 1.0, &r);
  double* buffer = a.data();
  n_array<double, 2> b(std::move(a));
  EXPECT_EQ(b.data(), buffer);
  EXPECT_EQ(b.resource(), &r);
  EXPECT_EQ(b.extents(), (shape<2>{3, 2}));
  EXPECT_EQ(b.capacity(), 6);
  // Reading a after the move is intended: a moved-from array is specified to be empty, and it
  // keeps its resource so that it can be filled again.
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.extents(), (shape<2>{0, 0}));
  EXPECT_EQ(a.capacity(), 0);
  EXPECT_EQ(a.resource(), &r);
  EXPECT_EQ(r.allocations, 1);
}

TEST(n_array, moving_an_array_without_buffer_keeps_its_shape) {
  counting_resource r, s;
  // There is no buffer to hand over, but the extents 0 and 5 still have to travel. The test tries
  // construction, then assignment on the same resource and on a different one.
  n_array<double, 2> decoded({0, 5}, &r);
  n_array<double, 2> moved(std::move(decoded));
  EXPECT_EQ(moved.extents(), (shape<2>{0, 5}));
  n_array<double, 2> same(&r), other(&s);
  n_array<double, 2> again({0, 5}, &r);
  same = std::move(moved);
  EXPECT_EQ(same.extents(), (shape<2>{0, 5}));
  other = std::move(again);
  EXPECT_EQ(other.extents(), (shape<2>{0, 5}));
  EXPECT_EQ(other.data(), nullptr);
  EXPECT_EQ(r.allocations + s.allocations, 0);
}

TEST(n_array, move_assignment_on_the_same_resource_transfers_the_buffer) {
  counting_resource r;
  n_array<double, 1> source({4}, 3.0, &r);
  // The destination starts with room for 10 and ends with a capacity of 4: capacity belongs to the
  // buffer that was taken over, and the larger old one is returned.
  n_array<double, 1> destination({10}, 0.0, &r);
  double* buffer = source.data();
  destination = std::move(source);
  EXPECT_EQ(destination.data(), buffer);
  EXPECT_EQ(destination.capacity(), 4);
  EXPECT_EQ(destination.extent(), 4);
  EXPECT_EQ(source.data(), nullptr);
  EXPECT_EQ(source.extent(), 0);
  EXPECT_EQ(source.capacity(), 0);
  EXPECT_EQ(source.resource(), &r);
  // The destination's old buffer went back.
  EXPECT_EQ(r.deallocations, 1);
  EXPECT_EQ(r.live_blocks(), 1);
}

TEST(n_array, move_assignment_between_equal_resources_transfers_the_buffer) {
  counting_resource r;
  // A distinct object that compares equal to r. For memory resources, equality means that either
  // one can free what the other allocated, so the buffer may change hands while the destination
  // keeps its own resource pointer.
  counting_resource twin(counting_resource::equal_to, r);
  n_array<double, 1> source({4}, 3.0, &r);
  n_array<double, 1> destination(&twin);
  double* buffer = source.data();
  destination.move_assign(source);
  EXPECT_EQ(destination.data(), buffer);
  EXPECT_EQ(destination.resource(), &twin);
  EXPECT_EQ(source.data(), nullptr);
}

TEST(n_array, move_assignment_between_two_scopes_copies_and_leaves_the_source) {
  auto outer = make_scoped_allocator();
  // The two scopes are different resources. Taking the inner scope's buffer would leave
  // destination pointing at memory that ends with that scope, so the elements are copied, into the
  // existing buffer if they fit.
  n_array<double, 1> destination({2}, 0.0, &outer);
  double* kept = destination.data();
  {
    auto inner = make_scoped_allocator();
    n_array<double, 1> source({2}, 9.0, &inner);
    double* buffer = source.data();
    destination = std::move(source);
    EXPECT_EQ(destination.data(), kept);
    EXPECT_EQ(destination(1), 9.0);
    EXPECT_EQ(source.data(), buffer);
    EXPECT_EQ(source.extent(), 2);
    EXPECT_EQ(source(0), 9.0);
    // A larger source takes a new buffer of exactly its count.
    n_array<double, 1> larger({5}, 4.0, &inner);
    // Five elements exceed the capacity of 2, so the copy goes to a new buffer on the outer scope.
    destination = std::move(larger);
    EXPECT_NE(destination.data(), kept);
    EXPECT_EQ(destination.capacity(), 5);
    EXPECT_EQ(destination(4), 4.0);
    EXPECT_EQ(larger.extent(), 5);
  }
  // Read after the inner scope has ended, which is valid because the elements were copied out of
  // it.
  EXPECT_EQ(destination(4), 4.0);
}

TEST(n_array, move_assignment_to_itself_changes_nothing) {
  counting_resource r;
  n_array<double, 1> a({3}, 1.0, &r);
  double* buffer = a.data();
  // Releasing the old buffer before taking the new one would destroy the only copy here, so
  // self-assignment must leave everything alone.
  a.move_assign(a);
  EXPECT_EQ(a.data(), buffer);
  EXPECT_EQ(a.extent(), 3);
  EXPECT_EQ(a(2), 1.0);
  EXPECT_EQ(r.deallocations, 0);
}

TEST(n_array, long_and_bool_arrays_move) {
  counting_resource r, s;
  n_array<long, 1> a{1, 2, 3};
  n_array<long, 1> b(&r);
  b = std::move(a);
  EXPECT_EQ(b(2), 3);
  n_array<bool, 1> flags({3}, true, &r);
  n_array<bool, 1> other(&s);
  // r and s do not compare equal, so this is a copy and flags keeps its 3 elements.
  other = std::move(flags);
  EXPECT_TRUE(other(2));
  EXPECT_EQ(flags.extent(), 3);
}

TEST(n_array, a_failed_growth_leaves_the_array_empty) {
  counting_resource r;
  n_array<double, 1> a({4}, 1.0, &r);
  // With a 64-bit long this is 2^61 - 1 elements, or 2^64 - 8 bytes for doubles, more than any
  // allocation can supply.
  long huge = std::numeric_limits<long>::max() / 4;
  EXPECT_THROW(a.resize(huge), std::bad_alloc);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.capacity(), 0);
  EXPECT_EQ(a.size(), 0);
  // The old buffer was given back even though growth failed, so after bad_alloc the former
  // contents are gone. A caller must not expect them to survive.
  EXPECT_EQ(r.deallocations, 1);
  // A product of extents that overflows is no allocation either.
  n_array<double, 2> m(&r);
  // The product is 2^80, which in 64-bit arithmetic would wrap to 0 and pass for an empty array,
  // so the overflow has to be caught while multiplying.
  EXPECT_THROW(m.resize({1L << 40, 1L << 40}), std::bad_alloc);
  EXPECT_EQ(m.data(), nullptr);
  // The array is usable afterwards.
  a.resize(2);
  a = 5.0;
  EXPECT_EQ(a(1), 5.0);
}

TEST(n_array, a_negative_extent_panics) {
  auto [message, written] = panic_of([] { n_array<double, 2> m({3, -1}); });
  EXPECT_EQ(message, "negative array extent");
  // The pattern leaves the line number in the panic text open, so moving code around does not
  // break the test.
  EXPECT_THAT(written, ::testing::MatchesRegex("src/n_array/type/n_array:[0-9]+ panic: negative array extent\n"));
}

TEST(n_array, symmetric_copy_assignment_writes_the_lower_triangle_only) {
  double source[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}; // columns (1 2 3), (4 5 6), (7 8 9)
  symmetric_matrix<double> s({3, 3}, -1.0);
  s.copy_assign(source, {3, 3});
  double const* raw = s.data();
  // Slots 3, 6 and 7 are (0, 1), (0, 2) and (1, 2). They keep the -1 fill, while their source
  // values 4, 7 and 8 are ignored.
  double expected[9] = {1, 2, 3, -1, 5, 6, -1, -1, 9};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(raw[k], expected[k]) << k;
  // Element access reads the lower triangle for both halves.
  EXPECT_EQ(s(0, 2), 3.0);
  EXPECT_EQ(s(2, 0), 3.0);
  // Assignment from a general view: the same rule.
  symmetric_matrix<double> t({3, 3}, -1.0);
  t = n_array_view<double, 2>(source, 3, 3);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(t.data()[k], expected[k]) << k;
}

TEST(n_array, a_non_square_shape_for_a_symmetric_owner_fails) {
  double source[12] = {};
  symmetric_matrix<double> s({2, 2}, 0.0);
  // Three ways to give a symmetric owner a new shape. Lambdas without captures convert to function
  // pointers, so one list can hold them all.
  for (auto run : std::initializer_list<void (*)(symmetric_matrix<double>&, double*)>{
           [](symmetric_matrix<double>& m, double* p) { m.copy_assign(p, {3, 4}); },
           [](symmetric_matrix<double>& m, double* p) { m = n_array_view<double, 2>(p, 3, 4); },
           [](symmetric_matrix<double>& m, double*) { m.resize({2, 3}); },
       }) {
    auto [message, written] = panic_of([&] { run(s, source); });
    EXPECT_EQ(message, "shape must be equal dimensional");
    EXPECT_THAT(written, ::testing::MatchesRegex("src/n_array/type/n_array:[0-9]+ panic: shape must be equal dimensional\n"));
    // The shape is rejected before anything changes, which also lets the next round start from the
    // same 2 by 2 matrix.
    EXPECT_EQ(s.extents(), (shape<2>{2, 2}));
  }
  auto [message, written] = panic_of([] { symmetric_matrix<double> m({3, 1}); });
  EXPECT_EQ(message, "shape must be equal dimensional");
}

TEST(n_array, a_symmetric_owner_copies_into_a_general_one_in_full) {
  symmetric_matrix<double> s({2, 2}, 0.0);
  s.data()[0] = 1;
  s.data()[1] = 2;
  s.data()[2] = 99; // upper triangle: never read
  s.data()[3] = 4;
  matrix<double> g;
  // The general target has both triangles, so g(0, 1) is filled from the mirrored lower element,
  // 2, and not from the 99 in storage.
  g = s;
  EXPECT_EQ(g(0, 1), 2.0);
  EXPECT_EQ(g(1, 0), 2.0);
  EXPECT_EQ(g(1, 1), 4.0);
}

TEST(n_array, assignment_from_a_transpose_resizes_to_the_transposed_shape) {
  matrix<double> a({2, 3});
  for (long k = 0; k < 6; ++k) a[k] = k;
  matrix<double> t;
  t = linb::transpose(a);
  ASSERT_EQ(t.extents(), (shape<2>{3, 2}));
  for (long i = 0; i < 3; ++i)
    for (long j = 0; j < 2; ++j) EXPECT_EQ(t(i, j), a(j, i));
}

TEST(n_array, assigning_a_matrix_its_own_transpose_reads_every_element_before_writing) {
  matrix<double> a({3, 3});
  for (long k = 0; k < 9; ++k) a[k] = k;
  matrix<double> expected;
  expected = linb::transpose(a);
  double* buffer = a.data();
  // Copying in place element by element would fail: a(1, 0) = 1 would be overwritten by a(0, 1) =
  // 3 before it was read, leaving 3 in both. The result must nevertheless end up in the same
  // buffer.
  a = linb::transpose(a);
  EXPECT_EQ(a.data(), buffer);
  for (long k = 0; k < 9; ++k) EXPECT_EQ(a[k], expected[k]) << k;
  // Non-square, reusing the buffer: 2 x 3 becomes 3 x 2.
  matrix<double> b({2, 3});
  for (long k = 0; k < 6; ++k) b[k] = k;
  // Adding 0.0 places the transpose inside a larger expression, so the overlap with b has to be
  // recognised below the top level as well.
  b = linb::transpose(b) + 0.0;
  ASSERT_EQ(b.extents(), (shape<2>{3, 2}));
  double transposed[6] = {0, 2, 4, 1, 3, 5};
  for (long k = 0; k < 6; ++k) EXPECT_EQ(b[k], transposed[k]) << k;
}

TEST(n_array, assigning_the_transpose_of_a_block_of_the_array_itself) {
  matrix<double> a({3, 3});
  for (long k = 0; k < 9; ++k) a[k] = k;
  auto block = a.view().block(0, 0, 3, 2); // columns (0 1 2), (3 4 5)
  // Both operands are transposes of memory that belongs to a. The second contributes zero and is
  // there to put two overlapping reads into one expression. The shape shrinks from 3 by 3 to 2 by
  // 3.
  a = linb::transpose(block) * 1.0 + 0.0 * linb::transpose(block);
  ASSERT_EQ(a.extents(), (shape<2>{2, 3}));
  double expected[6] = {0, 3, 1, 4, 2, 5};
  for (long k = 0; k < 6; ++k) EXPECT_EQ(a[k], expected[k]) << k;
}

TEST(n_array, a_3d_array_from_a_view) {
  double data[8];
  for (int k = 0; k < 8; ++k) data[k] = k;
  n_array<double, 3> a;
  a = n_array_view<double const, 3>(data, 2, 2, 2);
  EXPECT_EQ(a.extents(), (shape<3>{2, 2, 2}));
  EXPECT_EQ(a(1, 1, 1), 7.0);
  EXPECT_EQ(a.capacity(), 8);
}

TEST(n_array, assigning_an_expression_that_reads_the_array_itself) {
  n_array<double, 1> a{1, 2, 3};
  // Each element depends only on its own old value, 2 * 1 + 1 = 3 for the first, so reading a
  // while writing it gives the right result.
  a = 2.0 * a + a;
  EXPECT_EQ(a(0), 3.0);
  EXPECT_EQ(a(2), 9.0);
  // Growing: the expression reads the old buffer while the new one is written.
  n_array<double, 1> small{1, 2};
  n_array<double, 1> big{10, 20, 30};
  small = big + 1.0;
  EXPECT_EQ(small.capacity(), 3);
  EXPECT_EQ(small(2), 31.0);
}

TEST(n_array, scoped_arrays_return_nothing_to_the_scope_one_by_one) {
  auto scope = make_scoped_allocator();
  // Taken before the array exists, so the comparisons below measure just what the array added.
  std::size_t used = scope.used();
  {
    n_array<double, 2> tmp({10, 10}, 0.0, &scope);
    EXPECT_GE(scope.used(), used + 100 * sizeof(double));
  }
  // The buffer stays with the scope until it ends.
  EXPECT_GE(scope.used(), used + 100 * sizeof(double));
}

TEST(n_array, as_gives_the_same_storage_under_another_structure) {
  matrix<double> m({2, 2}, 0.0);
  m(0, 1) = 5.0;
  // The view shares the matrix's memory; nothing is copied or symmetrised, and only the rule for
  // reading the upper half changes.
  auto s = m.as<linb::symmetric_structure>();
  EXPECT_EQ(s.data(), m.data());
  // The symmetric view reads (1, 0) for (0, 1).
  EXPECT_EQ(s(0, 1), 0.0);
  // Column 1 starts after the 2 elements of column 0.
  EXPECT_EQ(m.column(1).data(), m.data() + 2);
  n_array<double, 1> v{1, 2, 3};
  EXPECT_EQ(v.head(2).extent(), 2);
}

} // namespace
} // namespace telka
