/*
 * Checks the flat table of Gauss-Legendre rules for 1 to 100 nodes, first against known values of
 * the smallest rules, then through symmetry, node order, positive weights and exactness on
 * monomials.
 */
#include "numeric/quadrature/gauss_legendre_quadrature_table.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace telka::numqd {
namespace {

// Rule m takes 2m doubles, its nodes and then its weights, so rule n starts after 2 + 4 + ... +
// 2(n - 1) = n(n - 1) of them: rule(3) starts at 6. n must be at least 1.
double const* rule(long n) { return gauss_legendre_quadrature_table_v + n * (n - 1); }

TEST(gauss_legendre_quadrature_table, holds_the_small_rules) {
  EXPECT_EQ(rule(1)[0], 0.0);
  EXPECT_EQ(rule(1)[1], 2.0);
  // The correctly rounded 1/sqrt(3) (from 50-digit decimal arithmetic), one
  // unit in the last place below what 1 / std::sqrt(3.0) gives.
  EXPECT_EQ(rule(2)[0], -0.5773502691896257);
  EXPECT_EQ(rule(2)[1], 0.5773502691896257);
  EXPECT_NE(rule(2)[1], 1 / std::sqrt(3.0));
  EXPECT_EQ(rule(2)[2], 1.0);
  EXPECT_EQ(rule(2)[3], 1.0);
  EXPECT_EQ(rule(3)[0], -0.7745966692414834);
  EXPECT_EQ(rule(3)[1], 0.0);
  EXPECT_EQ(rule(3)[2], 0.7745966692414834);
  EXPECT_EQ(rule(3)[3], 5.0 / 9.0);
  EXPECT_EQ(rule(3)[4], 8.0 / 9.0);
  EXPECT_EQ(rule(3)[5], 5.0 / 9.0);
}

TEST(gauss_legendre_quadrature_table, every_rule_is_symmetric_and_exact_to_degree_two_n_minus_one) {
  for (long n = 1; n <= 100; ++n) {
    double const* x = rule(n);
    double const* w = x + n;
    for (long i = 0; i < n; ++i) {
      // For odd n the middle node is compared with its own negation, so it must be zero.
      ASSERT_EQ(x[i], -x[n - 1 - i]) << n;
      ASSERT_EQ(w[i], w[n - 1 - i]) << n;
      if (i > 0) {
        ASSERT_LT(x[i - 1], x[i]) << n;
      }
      ASSERT_GT(w[i], 0.0);
    }
    // At k = 0 every power is 1, even at the node 0, so the weights must sum to 2.
    for (long k = 0; k <= 2 * n - 1; ++k) {
      double q = 0;
      for (long i = 0; i < n; ++i) q += w[i] * std::pow(x[i], static_cast<double>(k));
      double exact = k % 2 == 1 ? 0.0 : 2.0 / (k + 1);
      ASSERT_NEAR(q, exact, 2e-14) << n << " nodes, degree " << k;
    }
  }
  // One degree more is not exact: x^(2n) with n = 3.
  double const* x = rule(3);
  double q = 0;
  for (long i = 0; i < 3; ++i) q += x[3 + i] * std::pow(x[i], 6.0);
  // The rule gives 2 * 5/9 * 0.6^3 = 0.24 against 2/7 = 0.2857, an error of about 0.046.
  EXPECT_GT(std::fabs(q - 2.0 / 7.0), 1e-3);
}

} // namespace
} // namespace telka::numqd
