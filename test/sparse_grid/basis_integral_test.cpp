/*
 * Checks integrals of sparse grid basis functions against a product weight function, from the
 * one-dimensional tables up to the quadrature weights of whole grids. The weight function enters
 * as samples at Chebyshev-Lobatto nodes, one column per dimension, which multipliers_of prepares.
 * The first two tests cover the tables of level polynomials and interpolated multipliers. The
 * later ones fit a grid, pass it with the samples to compute_quadrature_weights_with_multipliers
 * and compare the results with plain weights or with integrals worked out by hand.
 */
#include "sparse_grid/basis_integral.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "sparse_grid/level_polynomial.hpp"
#include "sparse_grid/quadrature_weights.hpp"
#include "sparse_grid/sparse_grid_test_support.hpp"

namespace telka::sgdq {
namespace {

using sgdi::test::fit_zero_error;
using sgdi::test::points_of;
using sgdi::test::weighted_sum;

// Samples of g at the K Chebyshev-Lobatto nodes of [0, 1], one column per
// dimension.
n_array<double, 2> multipliers_of(long samples, std::vector<std::function<double(double)>> const& g) {
  long d = static_cast<long>(g.size());
  n_array<double, 2> m({samples, d});
  for (long k = 0; k < d; ++k) {
    for (long j = 0; j < samples; ++j) {
      // The nodes ascend from 0 to 1; three samples give 0, 0.5 and 1. A single sample would
      // divide zero by zero, so samples must be at least 2 here.
      double x = (1 - std::cos(static_cast<double>(j) * std::numbers::pi / static_cast<double>(samples - 1))) / 2;
      m(j, k) = g[k](x);
    }
  }
  return m;
}

TEST(basis_integral, level_polynomial_table) {
  long k = 4, max_level = 5;
  long total = count_chebyshev_table(max_level, k);
  EXPECT_EQ(total, 4 + 6 + 8 + 12 + 20);
  n_array<double, 1> x(total), p(total);
  compute_level_polynomial_evaluation_table(x, p, max_level, k);
  long offset = 0;
  // The table holds one block per level, so offset has to advance by n after each pass. From level
  // 2 on a block has 2^(l-1) + k points, here 6, 8, 12 and 20.
  for (long l = 1; l <= max_level; ++l) {
    long n = count_chebyshev_points(l, k);
    EXPECT_EQ(x[offset], 0);
    EXPECT_EQ(x[offset + n - 1], 1);
    for (long j = 0; j < n; ++j) {
      double xj = x[offset + j];
      EXPECT_NEAR(xj, (1 - std::cos(static_cast<double>(j) * std::numbers::pi / static_cast<double>(n - 1))) / 2,
                  4e-16);
      if (l == 1) {
        EXPECT_EQ(p[offset + j], 1);
      } else if (j == 0 || j == n - 1) {
        EXPECT_EQ(p[offset + j], 0);
      } else {
        EXPECT_NEAR(p[offset + j], sgdb::evaluate_level_polynomial(l, xj), 1e-15) << l << " " << j;
        EXPECT_EQ(p[offset + j], -p[offset + n - 1 - j]);
      }
    }
    offset += n;
  }
}

TEST(basis_integral, multiplier_table_interpolates_the_samples) {
  long k = 5;
  // Five samples determine a polynomial of degree 4, so interpolation has to reproduce it up to
  // rounding.
  auto samples = multipliers_of(k, {[](double x) { return 1 + x - 3 * x * x * x + x * x * x * x; }});
  long total = count_chebyshev_table(4, k);
  n_array<double, 1> x(total), p(total), g(total);
  compute_level_polynomial_evaluation_table(x, p, 4, k);
  compute_multiplier_evaluation_table(g, samples.column(0), 4);
  for (long i = 0; i < total; ++i) {
    double xi = x[i];
    EXPECT_NEAR(g[i], 1 + xi - 3 * xi * xi * xi + xi * xi * xi * xi, 1e-14) << i;
  }
}

TEST(basis_integral, constant_multipliers_give_the_plain_weights) {
  sgdi::grid g;
  fit_zero_error(g, 2);
  long n = g.num_points();
  n_array<double, 1> plain(n), weighted(n);
  compute_quadrature_weights(plain, g);
  auto ones = multipliers_of(3, {[](double) { return 1.0; }, [](double) { return 1.0; }});
  compute_quadrature_weights_with_multipliers(weighted, g, ones);
  for (long i = 0; i < n; ++i) EXPECT_NEAR(weighted[i], plain[i], 1e-15) << i;
  // One sample is a constant weight.
  n_array<double, 2> threes({1, 2}, 3.0);
  compute_quadrature_weights_with_multipliers(weighted, g, threes);
  for (long i = 0; i < n; ++i) EXPECT_NEAR(weighted[i], 9 * plain[i], 1e-14) << i;
  auto scope = make_scoped_allocator();
  n_array_view<double, 2> tables;
  compute_basis_integral_table(tables, scope, g, ones);
  // Columns are dimensions and rows run through the nodes level by level. Row 1 is node 0 of level
  // 2, whose basis 2(x - 0.5)(x - 1) integrates to 1/6; row 3 is the first node of level 3.
  EXPECT_NEAR(tables(0, 0), 1, 1e-15);
  EXPECT_NEAR(tables(1, 1), 1.0 / 6, 1e-16);
  EXPECT_NEAR(tables(3, 0), 4.0 / 15, 1e-16);
}

// The weights integrate the interpolant times g_1(x) g_2(y), exactly for the
// monomials of the grid's space.
TEST(basis_integral, weights_are_exact_on_monomials_times_the_weight_function) {
  sgdi::grid g;
  fit_zero_error(g, 2);
  auto m = multipliers_of(3, {[](double x) { return 1 + x; }, [](double y) { return y * y; }});
  n_array<double, 1> w(g.num_points());
  compute_quadrature_weights_with_multipliers(w, g, m);
  auto points = points_of(g);
  for (int a = 0; a <= 8; a += 2) {
    for (int b = 0; b <= 8; b += 3) {
      double q = weighted_sum(w, points, [&](auto x) { return std::pow(x[0], a) * std::pow(x[1], b); });
      // The integral factors into x^a (1 + x) and y^(b+2). For a = 2 and b = 3 that is (1/3 + 1/4)
      // / 6 = 7/72.
      double exact = (1.0 / (a + 1) + 1.0 / (a + 2)) / (b + 3);
      EXPECT_NEAR(q, exact, 1e-14) << a << " " << b;
    }
  }
}

TEST(basis_integral, one_dimension_with_a_higher_degree_weight) {
  sgdi::grid g;
  fit_zero_error(g, 1);
  // A degree-8 weight sampled at 9 nodes; x^3 times it integrates exactly.
  auto weight = [](double x) { return std::pow(x, 8) - x + 2; };
  auto m = multipliers_of(9, {weight});
  n_array<double, 1> w(g.num_points());
  compute_quadrature_weights_with_multipliers(w, g, m);
  double q = weighted_sum(w, points_of(g), [](auto x) { return std::pow(x[0], 3); });
  // The integrand is x^11 - x^4 + 2x^3, which gives these three terms.
  EXPECT_NEAR(q, 1.0 / 12 - 1.0 / 5 + 2.0 / 4, 1e-14);
}

} // namespace
} // namespace telka::sgdq
