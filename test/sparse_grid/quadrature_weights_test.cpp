/*
 * Checks sparse-grid quadrature weights on [0, 1]^d: one-dimensional weight blocks against the
 * Clenshaw-Curtis closed form, small grids against rules worked out by hand, and fitted grids
 * against identities between weights, surpluses and values. A grid is completed first, by hand, by
 * a fit or by copying low levels of a fitted grid, and the surplus matrix and weights are then
 * computed from it. Weights, surpluses, matrix rows and point columns share one point numbering.
 */
#include "sparse_grid/quadrature_weights.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "sparse_grid/interpolation.hpp"
#include "sparse_grid/refinement_weights.hpp"
#include "sparse_grid/sparse_grid_test_support.hpp"
#include "sparse_grid/surplus_matrix.hpp"

namespace telka::sgdq {
namespace {

using sgdi::test::fit_zero_error;
using sgdi::test::points_of;
using sgdi::test::recording_evaluator;
using sgdi::test::scalar;
using sgdi::test::weighted_sum;

// The Clenshaw-Curtis weight on [0, 1] of the node at angle t pi / n of the
// rule with n + 1 points (n even), from the closed form.
double clenshaw_curtis_weight(long n, long t) {
  double theta = std::numbers::pi * static_cast<double>(t) / static_cast<double>(n);
  double s = 0;
  for (long k = 1; k <= n / 2; ++k) {
    // The last cosine term counts half. With n = 2 and t = 1 the loop runs once with b = 1, so s =
    // cos(pi) / 3 = -1/3 and the weight is 2/2 * (4/3) / 2 = 2/3, Simpson's middle weight.
    double b = 2 * k == n ? 1 : 2;
    s += b / static_cast<double>(4 * k * k - 1) * std::cos(2 * static_cast<double>(k) * theta);
  }
  // End nodes take half the factor of inner ones; the final division by 2 scales the rule from
  // [-1, 1] to [0, 1].
  double c = t == 0 || t == n ? 1 : 2;
  return c / static_cast<double>(n) * (1 - s) / 2;
}

std::vector<std::vector<double>> dense(surplus_matrix const& b) {
  std::vector<std::vector<double>> rows(b.rows(), std::vector<double>(b.columns(), 0.0));
  for (long r = 0; r < b.rows(); ++r) {
    for (long k = b.row_offsets()[r]; k < b.row_offsets()[r + 1]; ++k) rows[r][b.column_indices()[k]] = b.values()[k];
  }
  return rows;
}

TEST(weight_table, blocks_of_the_first_rules) {
  EXPECT_EQ(get_refinement_weights(1, 1)[0], 1);
  EXPECT_DOUBLE_EQ(get_refinement_weights(2, 1)[0], 2.0 / 3);
  EXPECT_DOUBLE_EQ(get_refinement_weights(2, 2)[0], 1.0 / 6);
  EXPECT_DOUBLE_EQ(get_refinement_weights(3, 1)[0], 0.4);
  EXPECT_DOUBLE_EQ(get_refinement_weights(3, 2)[0], 1.0 / 30);
  EXPECT_DOUBLE_EQ(get_refinement_weights(3, 3)[0], 4.0 / 15);
  // Starts at 2 because level 1 would give n = 1, and the closed form needs an even n.
  for (long l = 2; l <= 15; ++l) {
    long n = 1L << (l - 1);
    // Block 1 holds the centre, block 2 one weight shared by both ends, and block j >= 3 the
    // weights of one half of the nodes added at level j, so all but the centre count twice.
    double sum = get_refinement_weights(l, 1)[0] + 2 * get_refinement_weights(l, 2)[0];
    EXPECT_NEAR(get_refinement_weights(l, 1)[0], clenshaw_curtis_weight(n, n / 2), 1e-15) << l;
    EXPECT_NEAR(get_refinement_weights(l, 2)[0], clenshaw_curtis_weight(n, 0), 1e-15) << l;
    for (long j = 3; j <= l; ++j) {
      auto w = get_refinement_weights(l, j);
      ASSERT_EQ(w.size(), 1L << (j - 3));
      for (long k = 1; k <= w.size(); ++k) {
        // The closed form costs n operations; a few nodes of each group suffice.
        if (k <= 2 || k == w.size() || l <= 10) {
          // Nodes added at level j sit at odd multiples of pi / 2^(j-1); the shift restates them
          // in steps of pi / n. For l = 4, j = 3, k = 1 this is step 2 of 8, the angle pi / 4.
          EXPECT_NEAR(w[k - 1], clenshaw_curtis_weight(n, (2 * k - 1) << (l - j)), 1e-15) << l << " " << j << " " << k;
        }
        sum += 2 * w[k - 1];
      }
    }
    EXPECT_NEAR(sum, 1, 1e-14) << l;
  }
}

TEST(weight_table, mirrored_nodes_share_a_weight_and_deltas) {
  auto w = get_refinement_weights(4, 4);
  for (long i = 0; i < 4; ++i) EXPECT_EQ(get_refinement_weight(w, i), w[i < 2 ? i : 3 - i]);
  EXPECT_DOUBLE_EQ(get_refinement_weight(get_refinement_weights(2, 2), 1), 1.0 / 6);
  n_array<long, 1> levels{1, 3, 4};
  auto scope = make_scoped_allocator();
  auto table = make_weight_table(scope, levels);
  EXPECT_EQ(table[0][0], 1);
  EXPECT_DOUBLE_EQ(table[1][0], 4.0 / 15);
  EXPECT_EQ(table[2].size(), 2);
  // Gives the level at which the nodes first appear, next to the level of the rule. Level 2 nodes
  // go from 1/6 in the level 2 rule to 1/30 in the level 3 rule; nodes new at the rule's own level
  // have previous weights of 0.
  n_array<long, 1> node_levels{1, 2, 4};
  auto deltas = make_weight_delta_table(scope, levels, node_levels);
  EXPECT_EQ(deltas[0].weights[0], 1);
  EXPECT_EQ(deltas[0].previous_weights[0], 0);
  EXPECT_DOUBLE_EQ(deltas[1].weights[0], 1.0 / 30);
  EXPECT_DOUBLE_EQ(deltas[1].previous_weights[0], 1.0 / 6);
  EXPECT_EQ(deltas[2].previous_weights.size(), 2);
  EXPECT_EQ(deltas[2].previous_weights[1], 0);
}

TEST(quadrature_weights, root_only) {
  sgdi::grid g;
  sgdi::subgrid root;
  root.levels = n_array<long, 1>(shape<1>{2}, 1L);
  root.refinements = n_array<long, 2>({2, 1}, 0L);
  root.surpluses = n_array<double, 2>({1, 1}, 1.0);
  g.add_subgrid(std::move(root));
  surplus_matrix b;
  compute_surplus_matrix(b, g);
  EXPECT_EQ(dense(b), (std::vector<std::vector<double>>{{1}}));
  n_array<double, 1> w(1);
  compute_quadrature_weights(w, g);
  EXPECT_EQ(w[0], 1);
}

TEST(quadrature_weights, simpson_and_five_point_rules) {
  sgdi::grid fitted;
  fit_zero_error(fitted, 1);
  sgdi::grid g2;
  sgdi::test::copy_subgrids(g2, fitted, 2);
  surplus_matrix b;
  compute_surplus_matrix(b, g2);
  // The root's basis function is constant, which fills column 0 with ones; the function of each
  // end node is 1 at its own node and 0 at the other two.
  EXPECT_EQ(dense(b), (std::vector<std::vector<double>>{{1, 0, 0}, {1, 1, 0}, {1, 0, 1}}));
  n_array<double, 1> w(3);
  compute_quadrature_weights(w, g2, b);
  EXPECT_DOUBLE_EQ(w[0], 2.0 / 3);
  EXPECT_DOUBLE_EQ(w[1], 1.0 / 6);
  EXPECT_DOUBLE_EQ(w[2], 1.0 / 6);

  sgdi::grid g3;
  sgdi::test::copy_subgrids(g3, fitted, 3);
  n_array<double, 1> w5(5);
  compute_quadrature_weights(w5, g3);
  std::vector<double> expected{0.4, 1.0 / 30, 1.0 / 30, 4.0 / 15, 4.0 / 15};
  for (long i = 0; i < 5; ++i) EXPECT_NEAR(w5[i], expected[i], 1e-16) << i;

  // All five levels: the 17-point rule.
  n_array<double, 1> w17(17);
  compute_quadrature_weights(w17, fitted);
  auto points = points_of(fitted);
  for (long i = 0; i < 17; ++i) {
    // Inverts x = (1 - cos(t pi / 16)) / 2 to get the node's index from its coordinate, because
    // points are numbered by level and not from left to right; x = 0.5 gives t = 8.
    long t = std::lround(std::acos(1 - 2 * points[i]) * 16 / std::numbers::pi);
    EXPECT_NEAR(w17[i], clenshaw_curtis_weight(16, t), 1e-15) << i;
  }
}

TEST(quadrature_weights, two_dimensional_star) {
  sgdi::grid fitted;
  fit_zero_error(fitted, 2);
  sgdi::grid g;
  // A level sum of at most 3 keeps levels (1, 1), (2, 1) and (1, 2), hence 1 + 2 + 2 points. The
  // centre gets 2/3 + 2/3 - 1 = 1/3 and each outer point 1/6 * 1.
  sgdi::test::copy_subgrids(g, fitted, 3);
  ASSERT_EQ(g.num_points(), 5);
  n_array<double, 1> w(5);
  compute_quadrature_weights(w, g);
  EXPECT_NEAR(w[0], 1.0 / 3, 4e-16);
  for (long i = 1; i < 5; ++i) EXPECT_NEAR(w[i], 1.0 / 6, 1e-16) << i;
}

// B s = f: the surplus matrix maps the fitted surpluses to the function's
// values at the grid points.
TEST(quadrature_weights, surplus_matrix_maps_surpluses_to_values) {
  auto fn = [](double x, double y) { return std::exp(x - 2 * y) + std::sin(5 * x * y); };
  recording_evaluator e(2, 1, scalar([&](auto x) { return fn(x[0], x[1]); }), sgdi::test::error_kind::surplus);
  sgdi::grid g;
  sgdi::test::fit(g, e, 1e-4);
  long n = g.num_points();
  surplus_matrix b;
  compute_surplus_matrix(b, g);
  n_array<double, 1> s(n);
  sgdi::fill_surplus_vector(s, g);
  auto points = points_of(g);
  long nonzeros = 0;
  for (long r = 0; r < n; ++r) {
    double sum = 0;
    for (long k = b.row_offsets()[r]; k < b.row_offsets()[r + 1]; ++k) {
      // No row refers to a later point and each ends with a 1 on the diagonal, so the matrix is
      // unit lower triangular and can be solved by substitution in point order.
      EXPECT_LE(b.column_indices()[k], r);
      sum += b.values()[k] * s[b.column_indices()[k]];
    }
    long last = b.row_offsets()[r + 1] - 1;
    EXPECT_EQ(b.column_indices()[last], r);
    EXPECT_EQ(b.values()[last], 1);
    EXPECT_NEAR(sum, fn(points(0, r), points(1, r)), 1e-13) << r;
    nonzeros += b.row_offsets()[r + 1] - b.row_offsets()[r];
  }
  EXPECT_EQ(nonzeros, b.nonzero_count());
  EXPECT_LT(nonzeros, n * (n + 1) / 2);
}

// The weights integrate the interpolant: they sum to 1, integrate every
// x^a y^b of the grid's space exactly, and give the integral of the
// interpolant of any function.
TEST(quadrature_weights, sum_to_one_and_exact_on_monomials) {
  sgdi::grid g;
  fit_zero_error(g, 2);
  n_array<double, 1> w(g.num_points());
  compute_quadrature_weights(w, g);
  auto points = points_of(g);
  EXPECT_NEAR(weighted_sum(w, points, [](auto) { return 1.0; }), 1, 1e-14);
  // Complete subgrids up to level 4 have 9 nodes per direction, so powers up to 8 in each variable
  // lie in the grid's space.
  for (int a = 0; a <= 8; ++a) {
    for (int c = 0; c <= 8; ++c) {
      double q = weighted_sum(w, points, [&](auto x) { return std::pow(x[0], a) * std::pow(x[1], c); });
      EXPECT_NEAR(q, 1.0 / ((a + 1) * (c + 1)), 1e-14) << a << " " << c;
    }
  }
}

TEST(quadrature_weights, adaptive_grid_weights_integrate_its_interpolant) {
  auto fn = [](double x, double y) { return 1 / (1 + 4 * x * x + 9 * y * y); };
  recording_evaluator e(2, 1, scalar([&](auto x) { return fn(x[0], x[1]); }), sgdi::test::error_kind::surplus);
  sgdi::grid g;
  sgdi::test::fit(g, e, 1e-6);
  long n = g.num_points();
  n_array<double, 1> w(n);
  compute_quadrature_weights(w, g);
  double q = weighted_sum(w, points_of(g), [&](auto x) { return fn(x[0], x[1]); });
  // w^T f = b^T B^-1 f = b^T s with b the basis integrals and s the fitted
  // surpluses.
  n_array<double, 1> surpluses(n);
  sgdi::fill_surplus_vector(surpluses, g);
  double bs = 0;
  // Runs on across subgrids without a reset, since the surplus vector is numbered subgrid by
  // subgrid.
  long p = 0;
  for (sgdi::subgrid const& sub : g.subgrids()) {
    auto scope = make_scoped_allocator();
    auto table = make_weight_table(scope, sub.levels);
    for (long j = 0; j < sub.num_points(); ++j, ++p) {
      // The integral of a product basis function is the product of its one-dimensional weights: 1
      // * 4/15 for levels (1, 3).
      bs += get_refinement_weight(table[0], sub.refinements(0, j)) *
            get_refinement_weight(table[1], sub.refinements(1, j)) * surpluses[p];
    }
  }
  EXPECT_NEAR(q, bs, 1e-15);
  // The integral of the function itself (scipy's dblquad).
  EXPECT_NEAR(q, 0.27494181305255855, 1e-5);
}

} // namespace
} // namespace telka::sgdq
