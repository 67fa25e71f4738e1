/*
 * Tests gemmt, which computes alpha * op(A) * op(B) + beta * C on one triangle of C. Most tests go
 * through check_gemmt, which builds random padded operands, keeps a copy of C, makes the call and
 * then compares each entry with a reference product or with the copy. The remaining tests call
 * gemmt directly for an empty order and an invalid argument.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "math_backend/blas/blas.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::mbkbls {
namespace {

using op = matrix_operation_t;

// C has order n, and k is the inner dimension shared by the two factors.
struct gemmt_case {
  std::int64_t n;
  std::int64_t k;
};

// The diagonal belongs to both triangles.
bool is_inside(bool lower, std::int64_t i, std::int64_t j) { return lower ? i >= j : i <= j; }

// Runs gemmt on a C with padding rows and compares with a plain triple loop:
// the triangle within rounding, everything else byte for byte.
template <class T>
void check_gemmt(uplo_t uplo, op op_a, op op_b, std::int64_t n, std::int64_t k, T alpha, T beta, bool nan_c,
                 double tolerance) {
  // A conjugate transpose counts as a transpose, which holds for the real types used here.
  bool ta = op_a != op::none;
  bool tb = op_b != op::none;
  // Each operand gets its own amount of padding. With n = 7, k = 1 and no transposes the leading
  // dimensions are 10, 3 and 12, so mixing them up changes the result.
  std::int64_t lda = (ta ? k : n) + 3;
  std::int64_t ldb = (tb ? n : k) + 2;
  std::int64_t ldc = n + 5;
  auto a = testkit::random_matrix<T>(ta ? k : n, ta ? n : k, 11, lda);
  auto b = testkit::random_matrix<T>(tb ? n : k, tb ? k : n, 23, ldb);
  auto c = testkit::random_matrix<T>(ldc, n, 37, ldc);
  bool lower = uplo == uplo_t::lower;
  if (nan_c) {
    // NaN goes only into the triangle that gemmt writes; the other entries keep random values for
    // the byte comparison.
    for (std::int64_t j = 0; j < n; ++j)
      for (std::int64_t i = 0; i < n; ++i)
        if (is_inside(lower, i, j)) c[i + j * ldc] = std::nan("");
  }
  // The copy has to be taken after the NaNs are placed and before the call overwrites c.
  auto original = c;
  gemmt(uplo, op_a, op_b, n, k, alpha, a.data(), std::max<std::int64_t>(1, lda), b.data(),
        std::max<std::int64_t>(1, ldb), beta, c.data(), ldc);
  for (std::int64_t j = 0; j < n; ++j) {
    // Running to ldc instead of n also covers the five padding rows below the matrix.
    for (std::int64_t i = 0; i < ldc; ++i) {
      std::size_t at = i + j * ldc;
      if (i < n && is_inside(lower, i, j)) {
        double expected = double(alpha) * testkit::reference_product_element(a, lda, ta, b, ldb, tb, k, i, j);
        // The term is skipped for beta 0 because the original entry may be NaN, and 0 * NaN would
        // spoil the expected value.
        if (beta != T(0)) expected += double(beta) * double(original[at]);
        ASSERT_NEAR(double(c[at]), expected, tolerance) << "n " << n << " k " << k << " at " << i << "," << j;
      } else {
        ASSERT_EQ(std::memcmp(&c[at], &original[at], sizeof(T)), 0) << "touched " << i << "," << j;
      }
    }
  }
}

TEST(gemmt, agrees_with_plain_product_on_every_shape_triangle_and_operation) {
  // The orders include 63, 64 and 65, either side of a power of two, as well as much larger ones;
  // k is below, equal to and above n.
  std::vector<gemmt_case> cases{{1, 1}, {2, 3}, {7, 1}, {63, 5}, {64, 64}, {65, 9}, {130, 17}, {201, 70}, {301, 20}};
  for (auto [n, k] : cases) {
    for (uplo_t uplo : {uplo_t::lower, uplo_t::upper}) {
      for (op op_a : {op::none, op::transpose}) {
        for (op op_b : {op::none, op::transpose}) {
          check_gemmt<double>(uplo, op_a, op_b, n, k, 1.5, -0.5, false, 1e-12);
        }
      }
    }
  }
}

TEST(gemmt, beta_zero_never_reads_the_destination) {
  for (std::int64_t n : {3, 100, 250}) {
    for (uplo_t uplo : {uplo_t::lower, uplo_t::upper}) {
      check_gemmt<double>(uplo, op::none, op::transpose, n, 4, 1.0, 0.0, true, 1e-12);
    }
  }
}

TEST(gemmt, without_product_the_triangle_is_beta_c) {
  // k = 0, and alpha = 0 with k > 0; beta 0 clears even NaN.
  for (std::int64_t k : {0, 5}) {
    // Zero tolerance demands exact results: the product contributes nothing, and doubling a finite
    // entry does not round.
    check_gemmt<double>(uplo_t::lower, op::none, op::none, 9, k, k == 0 ? 1.0 : 0.0, 2.0, false, 0.0);
    check_gemmt<double>(uplo_t::lower, op::none, op::none, 200, k, k == 0 ? 1.0 : 0.0, 0.0, true, 0.0);
    check_gemmt<double>(uplo_t::upper, op::transpose, op::none, 9, k, k == 0 ? 1.0 : 0.0, 0.0, true, 0.0);
  }
}

TEST(gemmt, conjugate_transpose_of_real_data_is_the_transpose) {
  check_gemmt<double>(uplo_t::lower, op::conjugate_transpose, op::none, 70, 6, 1.0, 1.0, false, 1e-12);
}

TEST(gemmt, single_precision) {
  // The reference is accumulated in double, so the wider tolerance leaves room for the rounding of
  // float.
  check_gemmt<float>(uplo_t::lower, op::none, op::transpose, 90, 12, 1.0f, 0.5f, false, 1e-4);
  check_gemmt<float>(uplo_t::upper, op::transpose, op::none, 290, 12, 2.0f, 0.0f, true, 1e-4);
}

TEST(gemmt, empty_order_does_nothing) {
  double c = std::nan("");
  gemmt(uplo_t::lower, op::none, op::none, 0, 3, 1.0, nullptr, 1, nullptr, 3, 0.0, &c, 1);
  EXPECT_TRUE(std::isnan(c));
}

TEST(gemmt, invalid_argument_is_reported_and_changes_nothing) {
  std::vector<double> a(4, 1.0), c(4, 3.0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  gemmt(uplo_t::lower, op::none, op::none, 2, 2, 1.0, a.data(), 1, a.data(), 2, 0.0, c.data(), 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Counting from uplo as 1, the eighth argument is the leading dimension of the first operand: 1,
  // where order 2 needs at least 2.
  EXPECT_EQ(err, "math library: parameter 8 of DGEMMT has an illegal value\n");
  EXPECT_EQ(c, std::vector<double>(4, 3.0));
}

} // namespace
} // namespace telka::mbkbls
