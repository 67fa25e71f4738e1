/*
 * Checks the thin BLAS wrappers against small matrices whose results can be worked out by hand.
 * Operands are written row by row and laid out by column_major, passed with explicit leading
 * dimensions, and results are compared entry by entry. Destinations often start as NaN and
 * unreferenced triangles hold 1e300, so a stray read shows up in the result. The panic tests open
 * a panic_recovery_scope first, which lets a panic arrive as a catchable panic_error instead of
 * ending the process.
 */
#include "math_backend/blas/blas.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "math_backend/blas/blas_enumeration_utility.hpp"
#include "math_backend/blas/matrix_diagonal_fill_utility.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::mbkbls {
namespace {

using testkit::column_major;
using op = matrix_operation_t;
using fill = matrix_diagonal_fill_t;

// The size check is fatal and leaves this helper, so the loop never indexes past the shorter
// vector; the calling test still runs on. The tolerance is absolute, and a NaN left in the result
// fails the comparison.
void expect_matrix(std::vector<double> const& actual, std::vector<double> const& expected, double tolerance = 1e-14) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "entry " << i;
}

TEST(blas_enumeration, codes_of_the_library) {
  EXPECT_EQ(get_uplo_int(uplo_t::upper), 121);
  EXPECT_EQ(get_uplo_int(uplo_t::lower), 122);
  // Values outside the enumeration fall back to a default code instead of panicking: upper here,
  // and left and stored in the casts further down.
  EXPECT_EQ(get_uplo_int(static_cast<uplo_t>(7)), 121);
  EXPECT_EQ(get_matrix_operation_int(op::none), 111);
  EXPECT_EQ(get_matrix_operation_int(op::transpose), 112);
  EXPECT_EQ(get_matrix_operation_int(op::conjugate_transpose), 113);
  EXPECT_EQ(get_matrix_side_int(matrix_side_t::left), 141);
  EXPECT_EQ(get_matrix_side_int(matrix_side_t::right), 142);
  EXPECT_EQ(get_matrix_side_int(static_cast<matrix_side_t>(5)), 141);
  EXPECT_EQ(get_matrix_diagonal_fill_int(fill::stored), 131);
  EXPECT_EQ(get_matrix_diagonal_fill_int(fill::unit), 132);
  EXPECT_EQ(get_matrix_diagonal_fill_int(static_cast<fill>(9)), 131);
}

TEST(blas_enumeration, zero_diagonal_is_not_implemented) {
  bassy::panic_recovery_scope scope;
  testing::internal::CaptureStderr();
  try {
    get_matrix_diagonal_fill_int(fill::zero);
    ADD_FAILURE() << "no panic";
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "not implemented yet");
  }
  std::string err = testing::internal::GetCapturedStderr();
  // The text includes the source path and line of the panic, so moving that statement within its
  // file means updating this string.
  EXPECT_EQ(err, "src/math_backend/blas/matrix_diagonal_fill_utility:23 panic: not implemented yet\n");
}

TEST(blas_enumeration, triangular_wrapper_rejects_zero_diagonal) {
  bassy::panic_recovery_scope scope;
  testing::internal::CaptureStderr();
  std::vector<double> l{1.0}, x{1.0};
  // The order is 1 and the buffers are valid, which leaves the zero diagonal as the one reason to
  // panic.
  EXPECT_THROW(trsv(uplo_t::lower, op::none, fill::zero, 1, l.data(), 1, x.data(), 1), bassy::panic_error);
  testing::internal::GetCapturedStderr();
}

// Expected values computed with numpy on the same matrices.
TEST(blas, general_products) {
  auto a = column_major({{1, 2, 3}, {4, 5, 6}});
  auto b = column_major({{1, 0}, {2, 1}, {0, 3}});
  std::vector<double> c(4, 1.0);
  // Entry (0, 0) of the product is 1*1 + 2*2 + 3*0 = 5, and with alpha 2 and beta 0.5 on a
  // destination of ones it becomes 2*5 + 0.5 = 10.5.
  gemm(op::none, op::none, 2, 2, 3, 2.0, a.data(), 2, b.data(), 3, 0.5, c.data(), 2);
  expect_matrix(c, column_major({{10.5, 22.5}, {28.5, 46.5}}));

  // With beta 0 the destination must be overwritten, not scaled: 0 * NaN is NaN and would survive
  // into the result.
  std::vector<double> ata(9, std::nan(""));
  gemm(op::transpose, op::none, 3, 3, 2, 1.0, a.data(), 2, a.data(), 2, 0.0, ata.data(), 3);
  expect_matrix(ata, column_major({{17, 22, 27}, {22, 29, 36}, {27, 36, 45}}));

  std::vector<double> x{1, -1, 2}, y(2, std::nan(""));
  gemv(op::none, 2, 3, 1.0, a.data(), 2, x.data(), 1, 0.0, y.data(), 1);
  expect_matrix(y, {5, 11});
  // Strided x: every second entry of a longer array.
  std::vector<double> strided{1, 99, 2, 99}, z(3, 0.0);
  // An increment of 2 picks 1 and 2 and skips the 99s, so the first entry is 1*1 + 4*2 = 9.
  gemv(op::transpose, 2, 3, 1.0, a.data(), 2, strided.data(), 2, 0.0, z.data(), 1);
  expect_matrix(z, {9, 12, 15});
}

TEST(blas, symmetric_products) {
  // Only the lower triangle is significant: garbage above the diagonal.
  auto s = column_major({{4, 1e300, 1e300}, {1, 5, 1e300}, {2, 3, 6}});
  auto m = column_major({{1, 2}, {0, 1}, {3, -1}});
  std::vector<double> c(6, std::nan(""));
  // The kernel has to mirror the lower triangle: row 0 of the full matrix is (4, 1, 2), which
  // gives 4*1 + 1*0 + 2*3 = 10 for entry (0, 0).
  symm(matrix_side_t::left, uplo_t::lower, 3, 2, 1.0, s.data(), 3, m.data(), 3, 0.0, c.data(), 3);
  expect_matrix(c, column_major({{10, 7}, {10, 4}, {20, 1}}));

  auto mt = column_major({{1, 0, 3}, {2, 1, -1}});
  std::vector<double> d(6, 0.0);
  // The symmetric factor now has the order of the column count, 3. Since mt is the transpose of m,
  // the expected matrix is the transpose of the one above.
  symm(matrix_side_t::right, uplo_t::lower, 2, 3, 1.0, s.data(), 3, mt.data(), 2, 0.0, d.data(), 2);
  expect_matrix(d, column_major({{10, 10, 20}, {7, 4, 1}}));

  std::vector<double> x{1, -1, 2}, y(3, std::nan(""));
  symv(uplo_t::lower, 3, 1.0, s.data(), 3, x.data(), 1, 0.0, y.data(), 1);
  expect_matrix(y, {7, 2, 11});

  // The update works in place, so it runs on a copy. Entry (1, 0) becomes 1 + 2 * (-1 * 1) = -1.
  auto r = s;
  syr(uplo_t::lower, 3, 2.0, x.data(), 1, r.data(), 3);
  EXPECT_EQ(r[0], 6);
  EXPECT_EQ(r[1], -1);
  EXPECT_EQ(r[2], 6);
  EXPECT_EQ(r[4], 7);
  EXPECT_EQ(r[5], -1);
  EXPECT_EQ(r[8], 14);
  EXPECT_EQ(r[3], 1e300); // upper triangle untouched
}

TEST(blas, rank_updates_write_only_the_lower_triangle) {
  auto m = column_major({{1, 2}, {0, 1}, {3, -1}});
  auto n = column_major({{2, 1}, {1, 0}, {0, 1}});
  // The -7 marks entries that must not be written. Beta 0 clears the lower triangle alone, so the
  // marks above the diagonal have to survive.
  std::vector<double> c(9, -7.0);
  syrk(uplo_t::lower, op::none, 3, 2, 1.0, m.data(), 3, 0.0, c.data(), 3);
  std::vector<double> expected = column_major({{5, -7, -7}, {2, 1, -7}, {1, -1, 10}});
  expect_matrix(c, expected);

  std::vector<double> g(4, 0.0);
  // Transposed, the result has the order of the column count, 2. The upper entry g[2] is not
  // checked.
  syrk(uplo_t::lower, op::transpose, 2, 3, 1.0, m.data(), 3, 0.0, g.data(), 2);
  EXPECT_EQ(g[0], 10);
  EXPECT_EQ(g[1], -1);
  EXPECT_EQ(g[3], 6);

  std::vector<double> e(9, -7.0);
  // Both cross products are added: entry (2, 0) is (3*2 - 1*1) + (0*1 + 1*2) = 7.
  syr2k(uplo_t::lower, op::none, 3, 2, 1.0, m.data(), 3, n.data(), 3, 0.0, e.data(), 3);
  expect_matrix(e, column_major({{8, -7, -7}, {2, 0, -7}, {7, 4, -2}}));
}

TEST(blas, triangular_products_and_solves) {
  auto l = column_major({{2, 1e300, 1e300}, {1, 3, 1e300}, {-1, 2, 4}});
  auto m = column_major({{1, 2}, {0, 1}, {3, -1}});
  auto b = m;
  trmm(matrix_side_t::left, uplo_t::lower, op::none, fill::stored, 3, 2, 1.0, l.data(), 3, b.data(), 3);
  expect_matrix(b, column_major({{2, 4}, {1, 5}, {11, -4}}));
  // The product overwrote b, so the right-hand operand has to be restored before each further
  // call.
  b = m;
  trmm(matrix_side_t::left, uplo_t::lower, op::transpose, fill::stored, 3, 2, 1.0, l.data(), 3, b.data(), 3);
  expect_matrix(b, column_major({{-1, 6}, {6, 1}, {12, -4}}));

  std::vector<double> x{1, -1, 2};
  trmv(uplo_t::lower, op::none, fill::stored, 3, l.data(), 3, x.data(), 1);
  expect_matrix(x, {2, -2, 5});

  b = m;
  // Forward substitution on the first column: 1/2 = 0.5, then (0 - 0.5)/3 = -1/6, then (3 + 0.5 +
  // 1/3)/4 = 0.9583.
  trsm(matrix_side_t::left, uplo_t::lower, op::none, fill::stored, 3, 2, 1.0, l.data(), 3, b.data(), 3);
  expect_matrix(b, column_major({{0.5, 1}, {-0.16666666666666666, 0}, {0.9583333333333333, 0}}));
  b = m;
  // The transposed solve runs from the last row up, and alpha scales the right-hand side first:
  // 2*3/4 = 1.5, then (0 - 2*1.5)/3 = -1, then (2 + 1 + 1.5)/2 = 2.25.
  trsm(matrix_side_t::left, uplo_t::lower, op::transpose, fill::stored, 3, 2, 2.0, l.data(), 3, b.data(), 3);
  expect_matrix(b, column_major({{2.25, 1.25}, {-1, 1}, {1.5, -0.5}}));

  x = {1, -1, 2};
  trsv(uplo_t::lower, op::none, fill::stored, 3, l.data(), 3, x.data(), 1);
  expect_matrix(x, {0.5, -0.5, 0.875});
  // A unit diagonal ignores the stored one.
  x = {2, 1, 0};
  // Without divisions the steps are 2, then 1 - 1*2 = -1, then 0 + 2 + 2 = 4.
  trsv(uplo_t::lower, op::none, fill::unit, 3, l.data(), 3, x.data(), 1);
  expect_matrix(x, {2, -1, 4});
}

TEST(blas, single_precision_calls_the_single_routines) {
  std::vector<float> a{1, 4, 2, 5, 3, 6}, b{1, 2, 0, 0, 1, 3}, c(4, 0.0f);
  gemm(op::none, op::none, 2, 2, 3, 1.0f, a.data(), 2, b.data(), 3, 0.0f, c.data(), 2);
  // Exact comparison works because the operands, partial sums and results are small integers that
  // float represents exactly.
  EXPECT_EQ(c, (std::vector<float>{5, 14, 11, 23}));
  std::vector<float> l{2, 1, 0, 3}, x{2, 7};
  trsv(uplo_t::lower, op::none, fill::stored, 2, l.data(), 2, x.data(), 1);
  EXPECT_EQ(x, (std::vector<float>{1, 2}));
}

TEST(blas, empty_matrices_with_unit_leading_dimensions) {
  std::vector<double> c{std::nan("")};
  // BLAS requires leading dimensions of at least 1 even for empty operands. The null pointers must
  // not be read, and the NaN shows that c is not written despite beta 0.
  gemm(op::none, op::none, 0, 0, 0, 1.0, nullptr, 1, nullptr, 1, 0.0, c.data(), 1);
  syrk(uplo_t::lower, op::none, 0, 0, 1.0, nullptr, 1, 0.0, c.data(), 1);
  trsv(uplo_t::lower, op::none, fill::stored, 0, nullptr, 1, c.data(), 1);
  EXPECT_TRUE(std::isnan(c[0]));
}

TEST(blas, invalid_argument_is_reported_on_standard_error_only) {
  std::vector<double> a(4, 1.0), c(4, 3.0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // lda 1 is too small for a 2 x 2 operand.
  gemm(op::none, op::none, 2, 2, 2, 1.0, a.data(), 1, a.data(), 2, 0.0, c.data(), 2);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("math library: parameter"), std::string::npos) << err;
  EXPECT_NE(err.find("GEMM"), std::string::npos) << err;
  // The call returns normally after the report, with the destination unchanged.
  EXPECT_EQ(c, std::vector<double>(4, 3.0));
}

TEST(blas, dimension_beyond_the_library_range_is_a_panic) {
  bassy::panic_recovery_scope scope;
  testing::internal::CaptureStderr();
  std::vector<double> x(1, 1.0);
  // Widening before the addition matters, since adding 1 to the largest int would overflow. The
  // buffers hold a single entry, so the check must come before any access to them.
  std::int64_t too_large = std::int64_t(std::numeric_limits<int>::max()) + 1;
  try {
    trsv(uplo_t::lower, op::none, fill::stored, too_large, x.data(), too_large, x.data(), 1);
    ADD_FAILURE() << "no panic";
  } catch (bassy::panic_error const& e) {
    EXPECT_EQ(std::string(e.what()), "dimension 2147483648 exceeds the math library's 32-bit range");
  }
  testing::internal::GetCapturedStderr();
}

// A product large enough to be cut into pieces for several threads checks
// its extents before any worker starts: a panic in a worker could not be
// recovered and would end the process.
TEST(blas, large_product_checks_its_extents_on_the_calling_thread) {
  bassy::panic_recovery_scope scope;
  std::int64_t const n = 512;
  std::vector<double> x(1, 1.0);
  std::int64_t too_large = std::int64_t(std::numeric_limits<int>::max()) + 1;
  try {
    // Only the leading dimension of the first operand is out of range; the extents of 512 are
    // valid and make the product large.
    gemm(op::none, op::none, n, n, n, 1.0, x.data(), too_large, x.data(), n, 0.0, x.data(), n);
    ADD_FAILURE() << "no panic";
  } catch (bassy::panic_error const& e) {
    EXPECT_EQ(std::string(e.what()), "dimension 2147483648 exceeds the math library's 32-bit range");
  }
}

} // namespace
} // namespace telka::mbkbls
