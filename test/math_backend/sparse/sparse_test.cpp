/*
 * Compares sparse products and triangular solves with plain loops over a dense copy of the same
 * matrix. A fixture turns the dense numbers into compressed-row arrays and builds library handles
 * from them; the tests pass a handle with an operation, a matrix type, a triangle and a diagonal
 * rule to the routine under test. The type, triangle and diagonal rule decide which stored entries
 * count, so one matrix serves several cases. Failures surface as panics, which a recovery scope
 * lets the tests catch as exceptions and compare by message.
 */
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "math_backend/sparse/sparse_matrix_handle.hpp"
#include "math_backend/sparse/sparse_matrix_operation.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::mbksp {
namespace {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::sparse_matrix_type_t;
using bast::uplo_t;

// A compressed-row matrix built from a dense one, keeping its dense copy.
struct csr_fixture {
  std::int64_t rows;
  std::int64_t columns;
  std::vector<double> dense; // column-major
  std::vector<double> values;
  std::vector<long> column_index;
  // Holds rows + 1 entries: row i occupies the positions from row_offsets[i] up to, but not
  // including, row_offsets[i + 1].
  std::vector<long> row_offsets;

  // Walks the dense matrix row by row although it is stored by columns, so the values come out
  // grouped by row with ascending, zero-based columns. The parameter d has been moved from by
  // then, so the body must read the member.
  csr_fixture(std::int64_t m, std::int64_t n, std::vector<double> d) : rows(m), columns(n), dense(std::move(d)) {
    row_offsets.push_back(0);
    for (std::int64_t i = 0; i < m; ++i) {
      for (std::int64_t j = 0; j < n; ++j) {
        double v = dense[i + j * m];
        if (v != 0.0) {
          values.push_back(v);
          column_index.push_back(j);
        }
      }
      // Runs for an empty row too, which then repeats the previous offset. Skipping it would shift
      // the later rows.
      row_offsets.push_back(static_cast<long>(values.size()));
    }
  }
  // Each call builds a new handle from the same arrays, so two handles of one fixture are
  // independent objects.
  sparse_matrix_handle<double> handle() const {
    return {compressed_rows_tag{}, rows, columns, values, column_index, row_offsets};
  }
  double at(std::int64_t i, std::int64_t j) const { return dense[i + j * rows]; }
};

csr_fixture rectangular() {
  // The second row is empty on purpose. The offsets become 0, 2, 2, 4, 5, 8.
  return {5, 4, testkit::column_major({{1, 0, 2, 0}, {0, 0, 0, 0}, {0, -3, 0, 4}, {5, 0, 0, 0}, {0, 6, -1, 0.5}})};
}

// Lower-triangular with nonzero diagonal, and entries above it that the
// triangular descriptor must ignore.
csr_fixture triangular_with_garbage() {
  // The entries to ignore are the 7 in row 0 and the 9 in row 2. They are stored like the others,
  // so only the descriptor can exclude them.
  return {4, 4, testkit::column_major({{2, 0, 7, 0}, {1, -4, 0, 0}, {0, 3, 1, 9}, {-2, 0, 5, 8}})};
}

// Entry of the lower triangle with everything above the diagonal taken as zero, the reference for
// triangular calls on the matrix above.
double lower_part(csr_fixture const& f, std::int64_t i, std::int64_t j) { return i >= j ? f.at(i, j) : 0.0; }

TEST(sparse_handle, no_nonzeros_means_no_handle) {
  std::vector<double> values;
  // Three equal offsets describe two rows without entries, a valid matrix that still gets no
  // library object. Freeing such an empty handle must leave it empty.
  std::vector<long> column_index, row_offsets{0, 0, 0};
  sparse_matrix_handle<double> h(compressed_rows_tag{}, 2, 3, values, column_index, row_offsets);
  EXPECT_EQ(h.handle(), nullptr);
  EXPECT_EQ(h.kind(), 0);
  h.free();
  EXPECT_EQ(h.handle(), nullptr);
}

TEST(sparse_handle, move_takes_the_handle) {
  auto f = rectangular();
  auto a = f.handle();
  // The raw pointer is kept to follow one library object through the moves: exactly one wrapper
  // should report it afterwards.
  auto* library_handle = a.handle();
  ASSERT_NE(library_handle, nullptr);
  sparse_matrix_handle<double> b(std::move(a));
  EXPECT_EQ(a.handle(), nullptr);
  EXPECT_EQ(b.handle(), library_handle);
  // c starts with a handle of its own, so the assignment has to replace one rather than fill an
  // empty wrapper.
  sparse_matrix_handle<double> c = f.handle();
  c = std::move(b);
  EXPECT_EQ(c.handle(), library_handle);
  EXPECT_EQ(b.handle(), nullptr);
  // Self-assignment must not release or clear the handle.
  c = std::move(c);
  EXPECT_EQ(c.handle(), library_handle);
  c.free();
  EXPECT_EQ(c.handle(), nullptr);
}

TEST(sparse_handle, inconsistent_arrays_fail_to_construct) {
  bassy::panic_recovery_scope scope;
  // Two values in a 2 x 3 matrix: valid columns are 0 to 2, and two rows need three offsets that
  // run from 0 to 2 without going back. Each array below breaks one of these rules.
  std::vector<double> values{1, 2};
  std::vector<long> bad_column{0, 3};
  std::vector<long> offsets{0, 1, 2};
  std::vector<long> short_offsets{0, 2};
  std::vector<long> past_end{0, 1, 5};
  std::vector<long> columns{0, 1};
  // The arrays may come from a request: a negative column, offsets that go
  // back or start before the values, one column index short.
  std::vector<long> negative_column{0, -1};
  std::vector<long> decreasing{0, 2, 1};
  std::vector<long> negative_start{-1, 1, 2};
  std::vector<long> one_column{0};
  struct bad_case {
    // The cases point at the vectors above, which outlive the loop, and pair one faulty array with
    // one that is valid for two values.
    std::vector<long> const* column_index;
    std::vector<long> const* row_offsets;
  };
  for (auto [column_index, row_offsets] :
       {bad_case{&bad_column, &offsets}, bad_case{&columns, &short_offsets}, bad_case{&columns, &past_end},
        bad_case{&negative_column, &offsets}, bad_case{&columns, &decreasing}, bad_case{&columns, &negative_start},
        bad_case{&one_column, &offsets}}) {
    // Only one capture of standard error can be active at a time, so each pass starts its own and
    // ends it at the bottom of the loop. The text is dropped; the exception message is what
    // counts.
    testing::internal::CaptureStderr();
    try {
      sparse_matrix_handle<double> h(compressed_rows_tag{}, 2, 3, values, *column_index, *row_offsets);
      ADD_FAILURE() << "no panic";
    } catch (bassy::panic_error const& e) {
      EXPECT_STREQ(e.what(), "failed to construct sparse matrix: rcode 3");
    }
    testing::internal::GetCapturedStderr();
  }
}

TEST(sparse_descriptor, codes_and_failures) {
  auto d = sparse_matrix_descriptor(sparse_matrix_type_t::triangular, uplo_t::lower, matrix_diagonal_fill_t::unit);
  EXPECT_EQ(d.type, 23);
  EXPECT_EQ(d.mode, 40);
  EXPECT_EQ(d.diagonal, 51);
  // The raw 5 is not lower, and the mode becomes 41 instead of the 40 seen for lower.
  d = sparse_matrix_descriptor(sparse_matrix_type_t::symmetric, static_cast<uplo_t>(5), matrix_diagonal_fill_t::stored);
  EXPECT_EQ(d.type, 21);
  EXPECT_EQ(d.mode, 41);
  EXPECT_EQ(d.diagonal, 50);
  EXPECT_EQ(sparse_matrix_descriptor(sparse_matrix_type_t::general, uplo_t::upper, matrix_diagonal_fill_t::stored).type,
            20);

  bassy::panic_recovery_scope scope;
  // One capture spans both panics, because execution continues after each catch.
  testing::internal::CaptureStderr();
  try {
    sparse_matrix_descriptor(static_cast<sparse_matrix_type_t>(3), uplo_t::lower, matrix_diagonal_fill_t::stored);
    ADD_FAILURE();
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "unsupported matrix_type 3");
  }
  try {
    // The zero fill is refused even for a general matrix. The 2 in the message is the numeric
    // value of that enumerator.
    sparse_matrix_descriptor(sparse_matrix_type_t::general, uplo_t::lower, matrix_diagonal_fill_t::zero);
    ADD_FAILURE();
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "unsupported diagonal fill 2");
  }
  testing::internal::GetCapturedStderr();
}

TEST(sparse_product, matrix_vector_agrees_with_dense) {
  auto f = rectangular();
  auto h = f.handle();
  std::vector<double> x{1, -2, 0.5, 3};
  // With beta zero the old contents must be overwritten, not multiplied: NaN times zero is still
  // NaN and would show up in the result. For row 0 the product is 2 * (1 * 1 + 2 * 0.5) = 4, and
  // for the empty row it is 0.
  std::vector<double> y(5, std::nan(""));
  sparse_multiply_matrix_vector(matrix_operation_t::none, 2.0, h, sparse_matrix_type_t::general, uplo_t::lower,
                                matrix_diagonal_fill_t::stored, x.data(), 0.0, y.data());
  for (int i = 0; i < 5; ++i) {
    double expected = 0;
    for (int j = 0; j < 4; ++j) expected += 2.0 * f.at(i, j) * x[j];
    EXPECT_DOUBLE_EQ(y[i], expected);
  }
  // Transposing swaps the lengths, five in and four out. The first entry is 0.5 * 1 - (1 * 1 + 5 *
  // 4) = -20.5.
  std::vector<double> u{1, 2, 3, 4, 5}, v{1, 1, 1, 1};
  sparse_multiply_matrix_vector(matrix_operation_t::transpose, -1.0, h, sparse_matrix_type_t::general, uplo_t::lower,
                                matrix_diagonal_fill_t::stored, u.data(), 0.5, v.data());
  for (int j = 0; j < 4; ++j) {
    double expected = 0.5;
    for (int i = 0; i < 5; ++i) expected -= f.at(i, j) * u[i];
    EXPECT_DOUBLE_EQ(v[j], expected);
  }
}

TEST(sparse_product, matrix_matrix_with_padded_leading_dimensions) {
  auto f = rectangular();
  auto h = f.handle();
  // The operand has 4 rows and the result 5, so both leading dimensions leave two unused rows per
  // column.
  std::int64_t k = 3, ldb = 6, ldc = 7;
  auto b = testkit::random_matrix(4, k, 5, ldb);
  // The five result rows are then set to NaN, to prove that beta zero overwrites them, while the
  // padding keeps -9 so that a write past the last row can be noticed.
  std::vector<double> c(ldc * k, -9.0);
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < 5; ++i) c[i + j * ldc] = std::nan("");
  sparse_multiply_matrix_matrix(matrix_operation_t::none, 1.0, h, sparse_matrix_type_t::general, uplo_t::lower,
                                matrix_diagonal_fill_t::stored, b.data(), k, ldb, 0.0, c.data(), ldc);
  for (int j = 0; j < k; ++j) {
    for (int i = 0; i < 5; ++i) {
      double expected = 0;
      for (int l = 0; l < 4; ++l) expected += f.at(i, l) * b[l + j * ldb];
      EXPECT_NEAR(c[i + j * ldc], expected, 1e-15);
    }
    EXPECT_EQ(c[5 + j * ldc], -9.0);
  }
  // Transposed: a 4 x k result from a 5 x k right-hand side.
  auto bt = testkit::random_matrix(5, k, 8);
  // Starting from ones, beta 2 contributes exactly 2.0 to each entry, which is where the expected
  // sum begins.
  std::vector<double> ct(4 * k, 1.0);
  sparse_multiply_matrix_matrix(matrix_operation_t::transpose, 1.0, h, sparse_matrix_type_t::general, uplo_t::lower,
                                matrix_diagonal_fill_t::stored, bt.data(), k, 5, 2.0, ct.data(), 4);
  for (int j = 0; j < k; ++j) {
    for (int i = 0; i < 4; ++i) {
      double expected = 2.0;
      for (int l = 0; l < 5; ++l) expected += f.at(l, i) * bt[l + j * 5];
      EXPECT_NEAR(ct[i + j * 4], expected, 1e-15);
    }
  }
}

// Many columns (more than the product takes side by side, and not a multiple
// of them), a leading dimension wider than the rows, a row without entries
// and an accumulating beta: every column equals the matrix-vector product of
// that column bit for bit, and the dense product to rounding.
TEST(sparse_product, matrix_matrix_of_many_columns_is_the_matrix_vector_product_of_each) {
  auto f = rectangular();
  auto h = f.handle();
  for (std::int64_t k : {1, 8, 19}) {
    std::int64_t ldb = 5, ldc = 6;
    auto b = testkit::random_matrix(4, k, 11, ldb);
    auto c = testkit::random_matrix(5, k, 12, ldc);
    // Both routines accumulate into their output, so each needs its own copy of the same start.
    // The third copy stays unchanged and supplies the old values for the beta term.
    auto by_columns = c;
    auto dense = c;
    sparse_multiply_matrix_matrix(matrix_operation_t::none, -1.5, h, sparse_matrix_type_t::general, uplo_t::lower,
                                  matrix_diagonal_fill_t::stored, b.data(), k, ldb, 0.5, c.data(), ldc);
    for (std::int64_t j = 0; j < k; ++j) {
      sparse_multiply_matrix_vector(matrix_operation_t::none, -1.5, h, sparse_matrix_type_t::general, uplo_t::lower,
                                    matrix_diagonal_fill_t::stored, b.data() + j * ldb, 0.5,
                                    by_columns.data() + j * ldc);
      for (std::int64_t i = 0; i < 5; ++i) {
        double expected = 0.5 * dense[i + j * ldc];
        for (std::int64_t l = 0; l < 4; ++l) expected -= 1.5 * f.at(i, l) * b[l + j * ldb];
        EXPECT_NEAR(c[i + j * ldc], expected, 1e-14) << k << " " << i << " " << j;
      }
      // Row 5 is padding, since the result has five rows and ldc is 6.
      EXPECT_EQ(c[5 + j * ldc], dense[5 + j * ldc]) << "outside the result";
    }
    // Compares whole buffers exactly, with no tolerance, so any difference in the order of
    // additions between the two routines may show.
    EXPECT_EQ(c, by_columns) << k;
  }
}

TEST(sparse_product, symmetric_and_triangular_descriptors_read_one_triangle) {
  auto f = triangular_with_garbage();
  auto h = f.handle();
  std::vector<double> x{1, 2, -1, 0.5}, y(4);
  // Entries above the diagonal are taken from their mirror below it, so the stored 7 at (0, 2)
  // gives way to the zero at (2, 0). Row 0 yields 2 * 1 + 1 * 2 + 0 * -1 - 2 * 0.5 = 3.
  sparse_multiply_matrix_vector(matrix_operation_t::none, 1.0, h, sparse_matrix_type_t::symmetric, uplo_t::lower,
                                matrix_diagonal_fill_t::stored, x.data(), 0.0, y.data());
  for (int i = 0; i < 4; ++i) {
    double expected = 0;
    for (int j = 0; j < 4; ++j) expected += (i >= j ? f.at(i, j) : f.at(j, i)) * x[j];
    EXPECT_DOUBLE_EQ(y[i], expected);
  }
  // A unit diagonal counts as ones whatever is stored there. The first entry is 1 + 1 * 2 - 2 *
  // 0.5 = 2, without the stored 2 on the diagonal.
  sparse_multiply_matrix_vector(matrix_operation_t::transpose, 1.0, h, sparse_matrix_type_t::triangular, uplo_t::lower,
                                matrix_diagonal_fill_t::unit, x.data(), 0.0, y.data());
  for (int j = 0; j < 4; ++j) {
    double expected = x[j];
    for (int i = j + 1; i < 4; ++i) expected += f.at(i, j) * x[i];
    EXPECT_DOUBLE_EQ(y[j], expected);
  }
}

TEST(sparse_solve, all_triangles_and_operations_in_place) {
  auto f = triangular_with_garbage();
  auto h = f.handle();
  std::vector<double> truth{1, -2, 0.5, 3};
  for (uplo_t uplo : {uplo_t::lower, uplo_t::upper}) {
    for (matrix_operation_t op : {matrix_operation_t::none, matrix_operation_t::transpose}) {
      for (matrix_diagonal_fill_t fill : {matrix_diagonal_fill_t::stored, matrix_diagonal_fill_t::unit}) {
        // b = op(T) truth / alpha with T the selected triangle.
        double alpha = 2.0;
        // The solve scales the right-hand side by alpha, so dividing by alpha here makes the
        // answer come out as truth. For the plain lower solve with stored diagonal, b[1] = (1 * 1
        // + 4 * 2) / 2 = 4.5.
        std::vector<double> b(4, 0.0);
        for (int i = 0; i < 4; ++i) {
          for (int j = 0; j < 4; ++j) {
            // (r, c) is the position in the stored matrix that op moves to (i, j). The triangle is
            // chosen on the stored matrix before transposing, so the test for inside must use r
            // and c, not i and j.
            int r = op == matrix_operation_t::none ? i : j;
            int c = op == matrix_operation_t::none ? j : i;
            bool inside = uplo == uplo_t::lower ? r >= c : r <= c;
            double t = !inside ? 0.0 : (r == c && fill == matrix_diagonal_fill_t::unit) ? 1.0 : f.at(r, c);
            b[i] += t * truth[j] / alpha;
          }
        }
        // Input and output are the same array, so the solve must not need an entry of b after
        // replacing it.
        sparse_solve_triangular_matrix_vector(op, alpha, h, sparse_matrix_type_t::triangular, uplo, fill, b.data(),
                                              b.data());
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], truth[i], 1e-14);
      }
    }
  }
}

TEST(sparse_solve, transposed_lower_solve_into_a_separate_vector) {
  auto f = triangular_with_garbage();
  auto h = f.handle();
  // The NaN in y would spread into the check if the solve read its output before writing it.
  // Backward substitution starts at the end: y[3] = 4 / 8 = 0.5.
  std::vector<double> x{1, 2, 3, 4}, y(4, std::nan(""));
  sparse_solve_triangular_matrix_vector(matrix_operation_t::transpose, 1.0, h, sparse_matrix_type_t::triangular,
                                        uplo_t::lower, matrix_diagonal_fill_t::stored, x.data(), y.data());
  for (int j = 0; j < 4; ++j) {
    double s = 0;
    // Multiplies the solution back by the transposed lower triangle, which means summing down
    // column j.
    for (int i = 0; i < 4; ++i) s += lower_part(f, i, j) * y[i];
    EXPECT_NEAR(s, x[j], 1e-14);
  }
  EXPECT_EQ(x, (std::vector<double>{1, 2, 3, 4}));
}

TEST(sparse_solve, general_descriptor_is_not_a_triangular_solve) {
  auto f = triangular_with_garbage();
  auto h = f.handle();
  std::vector<double> x(4, 1.0);
  bassy::panic_recovery_scope scope;
  testing::internal::CaptureStderr();
  try {
    // The matrix has a usable triangle, so the refusal comes from the general descriptor alone.
    sparse_solve_triangular_matrix_vector(matrix_operation_t::none, 1.0, h, sparse_matrix_type_t::general,
                                          uplo_t::lower, matrix_diagonal_fill_t::stored, x.data(), x.data());
    ADD_FAILURE();
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "sparse trsv failed: rcode 6");
  }
  testing::internal::GetCapturedStderr();
}

TEST(sparse_product, null_handle_is_a_failure) {
  // A default-constructed wrapper holds no library object. Both products must turn that into a
  // panic with the same code, each under its own message.
  sparse_matrix_handle<double> empty;
  std::vector<double> x(2, 1.0), y(2);
  bassy::panic_recovery_scope scope;
  testing::internal::CaptureStderr();
  try {
    sparse_multiply_matrix_vector(matrix_operation_t::none, 1.0, empty, sparse_matrix_type_t::general, uplo_t::lower,
                                  matrix_diagonal_fill_t::stored, x.data(), 0.0, y.data());
    ADD_FAILURE();
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "sparse matrix-vector multiply failed: rcode 1");
  }
  try {
    sparse_multiply_matrix_matrix(matrix_operation_t::none, 1.0, empty, sparse_matrix_type_t::general, uplo_t::lower,
                                  matrix_diagonal_fill_t::stored, x.data(), 1, 2, 0.0, y.data(), 2);
    ADD_FAILURE();
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "sparse matrix-matrix multiply failed: rcode 1");
  }
  testing::internal::GetCapturedStderr();
}

TEST(sparse_product, single_precision) {
  // The arrays describe [[0, 2], [3, 0]], so (1, 2) maps to (4, 3). Small integers are exact in
  // float, which allows the comparison without a tolerance.
  std::vector<float> values{2, 3};
  std::vector<long> column_index{1, 0}, row_offsets{0, 1, 2};
  sparse_matrix_handle<float> h(compressed_rows_tag{}, 2, 2, values, column_index, row_offsets);
  std::vector<float> x{1, 2}, y(2);
  sparse_multiply_matrix_vector(matrix_operation_t::none, 1.0f, h, sparse_matrix_type_t::general, uplo_t::lower,
                                matrix_diagonal_fill_t::stored, x.data(), 0.0f, y.data());
  EXPECT_EQ(y, (std::vector<float>{4, 3}));
}

} // namespace
} // namespace telka::mbksp
