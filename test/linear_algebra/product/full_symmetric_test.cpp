#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "base/system/interruption.hpp"
#include "linear_algebra/product/full_symmetric.hpp"
#include "n_array/type/n_array.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::linp {
namespace {

using testkit::multiply;
using testkit::random_symmetric;
using testkit::transposed;

// A random lower factor with a dominant diagonal.
n_array<double, 2> random_factor(long n, unsigned seed) {
  auto l = random_symmetric(n, seed);
  for (long j = 0; j < n; ++j) {
    l(j, j) = 2.0 + std::fabs(l(j, j));
    for (long i = 0; i < j; ++i) l(i, j) = 0.0;
  }
  return l;
}

void expect_lower_near(n_array<double, 2> const& got, n_array<double, 2> const& want, double tolerance) {
  for (long j = 0; j < want.columns(); ++j)
    for (long i = j; i < want.rows(); ++i) EXPECT_NEAR(got(i, j), want(i, j), tolerance) << i << ", " << j;
}

TEST(full_symmetric, congruence_by_the_inverse_factor) {
  long n = 70;
  auto a = random_symmetric(n, 1);
  auto l = random_factor(n, 2);
  // L (L^-1 A L^-T) L^T = A.
  auto c = a;
  inplace_inverse_factor_congruence(c.view(), l.cview());
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < j; ++i) c(i, j) = c(j, i);
  expect_lower_near(multiply(multiply(l, c), transposed(l)), a, 1e-12);
}

// Above a few hundred the congruence goes by halves, two levels deep at 523
// (256 + 267, the latter halved again); the upper triangle is scratch, so it
// starts as NaN to show that the lower result never reads it. Each order is
// checked by rebuilding A = L B L^T, with the strictly lower part of L
// scaled by 1/sqrt(n) so that L stays well conditioned at these orders.
TEST(full_symmetric, congruence_by_halves) {
  for (long n : {257L, 300L, 523L}) {
    auto a = random_symmetric(n, 7);
    auto l = random_factor(n, 8);
    for (long j = 0; j < n; ++j)
      for (long i = j + 1; i < n; ++i) l(i, j) /= std::sqrt(static_cast<double>(n));
    auto c = a;
    for (long j = 0; j < n; ++j)
      for (long i = 0; i < j; ++i) c(i, j) = NAN;
    inplace_inverse_factor_congruence(c.view(), l.cview());
    for (long j = 0; j < n; ++j)
      for (long i = 0; i < j; ++i) c(i, j) = c(j, i);
    expect_lower_near(multiply(multiply(l, c), transposed(l)), a, 1e-11);
  }
}

// From 512 columns on the product is cut into pieces of columns (two at 600,
// the last one narrower).
TEST(full_symmetric, symmetric_product_by_pieces_of_columns) {
  long n = 600;
  auto a = random_symmetric(n, 9);
  auto b = random_symmetric(n, 10);
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < j; ++i) b(i, j) += 0.5;
  auto ab = multiply(a, b);
  n_array<double, 2> product(n, n);
  inplace_symmetric_product(product.view(), a.cview(), b.cview());
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < n; ++i) ASSERT_NEAR(product(i, j), ab(i, j), 1e-12) << i << ", " << j;
}

// The largest column sum of |A|, its 1-norm; for the symmetric G also its
// infinity norm, so |G|_2 <= |G|_1.
double one_norm(n_array<double, 2> const& a) {
  double norm = 0.0;
  for (long j = 0; j < a.columns(); ++j) {
    double sum = 0.0;
    for (long i = 0; i < a.rows(); ++i) sum += std::fabs(a(i, j));
    norm = std::max(norm, sum);
  }
  return norm;
}

// The factor is scaled as in congruence_by_halves, so that its condition
// number stays near 2 and the bound below is a strong test.
TEST(full_symmetric, gram_of_the_inverse_factor) {
  for (long n : {1L, 2L, 65L, 130L}) {
    auto l = random_factor(n, 3);
    for (long j = 0; j < n; ++j)
      for (long i = j + 1; i < n; ++i) l(i, j) /= std::sqrt(static_cast<double>(n));
    auto g = l;
    inplace_inverse_factor_gram(g.view());
    for (long j = 0; j < n; ++j)
      for (long i = 0; i < j; ++i) g(i, j) = g(j, i);
    // (L^-1 L^-T) (L^T L) = I.
    auto identity = multiply(g, multiply(transposed(l), l));
    // The inverse X of L has L X = I + F with |F|_2 <= n eps kappa(L), and
    // X X^T L^T L - I = L^-1 (F + F^T) L; forming X X^T and the test's own
    // two products add n eps kappa^2 each: 5 n eps kappa^2, with
    // kappa^2 <= |G|_1 |L|_1 |L|_inf.
    double kappa_squared = one_norm(g) * one_norm(l) * one_norm(transposed(l));
    double tolerance = 5.0 * static_cast<double>(n) * DBL_EPSILON * kappa_squared;
    for (long j = 0; j < n; ++j)
      for (long i = j; i < n; ++i) EXPECT_NEAR(identity(i, j), i == j ? 1.0 : 0.0, tolerance) << n;
  }
}

// Above a few hundred the inverse and the product go by halves (two levels
// at 523); the factor is scaled as in congruence_by_halves.
TEST(full_symmetric, gram_of_the_inverse_factor_by_halves) {
  for (long n : {257L, 523L}) {
    auto l = random_factor(n, 11);
    for (long j = 0; j < n; ++j)
      for (long i = j + 1; i < n; ++i) l(i, j) /= std::sqrt(static_cast<double>(n));
    auto g = l;
    inplace_inverse_factor_gram(g.view());
    for (long j = 0; j < n; ++j)
      for (long i = 0; i < j; ++i) g(i, j) = g(j, i);
    // (L^-1 L^-T) (L^T L) = I.
    auto identity = multiply(g, multiply(transposed(l), l));
    for (long j = 0; j < n; ++j)
      for (long i = j; i < n; ++i) ASSERT_NEAR(identity(i, j), i == j ? 1.0 : 0.0, 1e-12) << n << ": " << i << ", " << j;
  }
}

// The halves check for interruption between their stages; below the first
// split there is no check.
TEST(full_symmetric, halves_stop_at_a_requested_interruption) {
  long n = 300;
  auto a = random_symmetric(n, 12);
  auto l = random_factor(n, 13);
  bassy::request_interruption();
  auto c = a;
  EXPECT_THROW(inplace_inverse_factor_congruence(c.view(), l.cview()), bassy::interruption_error);
  auto g = l;
  EXPECT_THROW(inplace_inverse_factor_gram(g.view()), bassy::interruption_error);
  auto small_a = random_symmetric(40, 12);
  auto small_l = random_factor(40, 13);
  EXPECT_NO_THROW(inplace_inverse_factor_congruence(small_a.view(), small_l.cview()));
  bassy::withdraw_interruption_request();
}

TEST(full_symmetric, projection_on_both_sides) {
  long n = 40;
  auto a = random_symmetric(n, 4);
  // Q: two orthonormal columns, e_0 and (e_1 + e_2)/sqrt(2).
  n_array<double, 2> q(n, 2);
  for (long i = 0; i < n; ++i) q(i, 0) = q(i, 1) = 0.0;
  q(0, 0) = 1.0;
  q(1, 1) = q(2, 1) = 1.0 / std::sqrt(2.0);
  n_array<double, 2> pi(n, n);
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < n; ++i) pi(i, j) = (i == j ? 1.0 : 0.0) - q(i, 0) * q(j, 0) - q(i, 1) * q(j, 1);
  auto projected = a;
  inplace_project_both_sides(projected.view(), q.cview());
  expect_lower_near(projected, multiply(multiply(pi, a), pi), 1e-13);
  // No regressors: unchanged.
  auto same = a;
  inplace_project_both_sides(same.view(), n_array_view<double const, 2>(nullptr, n, 0));
  expect_lower_near(same, a, 0.0);
}

TEST(full_symmetric, squares_products_and_traces) {
  long n = 90;
  auto a = random_symmetric(n, 5);
  auto b = random_symmetric(n, 6);
  auto ab = multiply(a, b);
  auto aa = multiply(a, a);
  n_array<double, 2> square(n, n), product(n, n);
  inplace_symmetric_square(square.view(), a.cview());
  inplace_symmetric_product(product.view(), a.cview(), b.cview());
  expect_lower_near(square, aa, 1e-12);
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < n; ++i) EXPECT_NEAR(product(i, j), ab(i, j), 1e-12);
  double trace_ab = 0.0, trace_abab = 0.0, trace_a = 0.0, trace_aab = 0.0;
  auto abab = multiply(ab, ab);
  auto aab = multiply(a, ab);
  for (long i = 0; i < n; ++i) {
    trace_a += a(i, i);
    trace_ab += ab(i, i);
    trace_abab += abab(i, i);
    trace_aab += aab(i, i);
  }
  // Only the lower triangles of the symmetric operands are read.
  auto a_lower = a;
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < j; ++i) a_lower(i, j) = NAN;
  EXPECT_NEAR(symmetric_trace(a_lower.cview()), trace_a, 1e-12);
  EXPECT_NEAR(symmetric_trace_product(a_lower.cview(), b.cview()), trace_ab, 1e-11);
  EXPECT_NEAR(symmetric_general_trace_product(a_lower.cview(), ab.cview()), trace_aab, 1e-9);
  EXPECT_NEAR(general_trace_square(ab.cview()), trace_abab, 1e-9);
  // Mirroring fills the upper triangle from the lower one.
  mirror_lower_triangle(a_lower.view());
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < n; ++i) EXPECT_EQ(a_lower(i, j), a(i, j));
}

} // namespace
} // namespace telka::linp
