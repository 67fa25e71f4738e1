/*
 * Checks the container of subgrids and the evaluation built on it, mostly with small grids put
 * together by hand. The helper full_subgrid makes complete subgrids whose node order is known, so
 * point numbers and basis values can be written down in advance. A point's coordinates are first
 * turned into codes, the codes select the influential nodes, and the basis values at those nodes
 * are then combined with the surpluses. The last two tests fit a grid with an evaluator and check
 * batches of points and NaN input.
 */
#include "sparse_grid/grid.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "sparse_grid/active_subgrid_set.hpp"
#include "sparse_grid/evaluation_matrix.hpp"
#include "sparse_grid/interpolation.hpp"
#include "sparse_grid/intersection.hpp"
#include "sparse_grid/refinement.hpp"
#include "sparse_grid/sparse_grid_test_support.hpp"

namespace telka::sgdi {
namespace {

using test::recording_evaluator;
using test::scalar;

// A subgrid with every node of its levels, surpluses all s.
subgrid full_subgrid(std::vector<long> const& levels, double s = 1, long creation_index = 0) {
  // The overall error is not set here, so a test that orders subgrids by it has to assign it
  // first.
  subgrid u;
  u.creation_index = creation_index;
  long d = static_cast<long>(levels.size());
  u.levels.resize(d);
  for (long k = 0; k < d; ++k) u.levels[k] = levels[k];
  long m = sgdb::count_refinements(u.levels);
  u.refinements.resize(d, m);
  for (long j = 0; j < m; ++j) {
    long rest = j;
    // Reads j as a number with mixed radix, the last dimension running fastest. For levels {2, 2}
    // the columns are (0, 0), (0, 1), (1, 0) and (1, 1), an order that the expected point lists
    // below rely on.
    for (long k = d - 1; k >= 0; --k) {
      long n = sgdb::count_level_nodes(levels[k]);
      u.refinements(k, j) = rest % n;
      rest /= n;
    }
  }
  u.surpluses = n_array<double, 2>({1, m}, s);
  u.errors = n_array<double, 1>(shape<1>{m}, 0.0);
  u.refine_flags = n_array<bool, 1>(shape<1>{m}, true);
  return u;
}

TEST(grid, empty_grid) {
  grid g;
  EXPECT_EQ(g.num_dims(), 0);
  EXPECT_EQ(g.num_points(), 0);
  EXPECT_EQ(g.range_extent(), 1);
  // With no subgrid the maximum starts from the smallest integer, so it must not be used as a
  // level before something was added.
  EXPECT_EQ(g.max_level(), std::numeric_limits<std::int64_t>::min());
  n_array<double, 2> points({2, 2}, 0.3);
  n_array<double, 1> out(2);
  interpolate(out, g, points);
  EXPECT_EQ(out[0], 0);
}

TEST(grid, order_lookup_and_max_levels) {
  grid g;
  // The subgrids are added out of order on purpose; the creation index tells them apart when the
  // visiting order is checked.
  g.add_subgrid(full_subgrid({1, 1}, 1, 0));
  g.add_subgrid(full_subgrid({1, 3}, 1, 3));
  g.add_subgrid(full_subgrid({2, 1}, 1, 1));
  g.add_subgrid(full_subgrid({1, 2}, 1, 2));
  EXPECT_EQ(g.num_dims(), 2);
  EXPECT_EQ(g.num_points(), 1 + 2 + 2 + 2);
  EXPECT_EQ(g.max_level(), 3);
  EXPECT_EQ(g.max_level(0), 2);
  EXPECT_EQ(g.max_level(1), 3);
  std::vector<long> order;
  g.for_each_subgrid_from_level_sum(0, [&](sgdb::subgrid_view const& s) {
    order.push_back(s.creation_index);
    return true;
  });
  // Level sum first, then (1, 2) before (2, 1).
  EXPECT_EQ(order, (std::vector<long>{0, 2, 1, 3}));
  order.clear();
  // Returning false from the callback ends the walk and becomes its result. The walk begins at
  // level sum 3, so (1, 2) is the first and only subgrid seen.
  EXPECT_FALSE(g.for_each_subgrid_from_level_sum(3, [&](sgdb::subgrid_view const& s) {
    order.push_back(s.creation_index);
    return false;
  }));
  EXPECT_EQ(order, std::vector<long>{2});
  n_array<long, 1> present{2, 1}, absent{2, 2};
  ASSERT_NE(g.lookup_subgrid(present), nullptr);
  EXPECT_EQ(g.lookup_subgrid(present)->creation_index, 1);
  EXPECT_EQ(g.lookup_subgrid(absent), nullptr);
  // Both lower neighbours of (2, 2), which are (1, 2) and (2, 1), are in the grid. For (2, 3) the
  // neighbour (2, 2) is missing, although (1, 3) is there.
  EXPECT_TRUE(is_admissible(g, absent));
  n_array<long, 1> not_admissible{2, 3};
  EXPECT_FALSE(is_admissible(g, not_admissible));
  EXPECT_TRUE(levels_less_than(n_array<long, 1>{1, 2}, n_array<long, 1>{2, 1}));
  EXPECT_FALSE(levels_less_than(n_array<long, 1>{3, 1}, n_array<long, 1>{1, 2}));
}

TEST(grid, active_set_pops_smallest_level_sum_then_largest_error) {
  active_subgrid_set set;
  auto push = [&](std::vector<long> levels, double error, long id) {
    subgrid s = full_subgrid(levels, 1, id);
    s.error = error;
    set.push(std::move(s));
  };
  // Subgrid 3 has level sum 3 and comes first in spite of its zero error. The other three share
  // the sum 4 and follow by error: 5.0, 0.7, 0.1.
  push({2, 2}, 5.0, 0);
  push({1, 3}, 0.1, 1);
  push({3, 1}, 0.7, 2);
  push({2, 1}, 0.0, 3);
  std::vector<long> order;
  while (!set.empty()) order.push_back(set.pop().creation_index);
  EXPECT_EQ(order, (std::vector<long>{3, 0, 2, 1}));
}

TEST(grid, point_matrix_and_influential_nodes) {
  grid g;
  g.add_subgrid(full_subgrid({1, 1}));
  g.add_subgrid(full_subgrid({1, 2}));
  g.add_subgrid(full_subgrid({2, 1}));
  g.add_subgrid(full_subgrid({2, 2}));
  g.add_subgrid(full_subgrid({3, 1}));
  n_array<double, 2> points({2, g.num_points()});
  sgdb::fill_point_matrix(points, g);
  // Point numbering: centre, (0.5, 0), (0.5, 1), (0, 0.5), (1, 0.5), the
  // four corners, the two level-3 nodes on the middle line.
  std::vector<double> expected{0.5, 0.5, 0.5, 0, 0.5, 1, 0, 0.5, 1, 0.5, 0, 0, 0, 1, 1, 0, 1, 1};
  // A linear index runs through the coordinates of one point before the next, so 18 values are the
  // first nine points and column 9 is the first node of level 3.
  for (long i = 0; i < 18; ++i) EXPECT_EQ(points[i], expected[i]) << i;
  EXPECT_DOUBLE_EQ(points(0, 9), 0.1464466094067262);
  EXPECT_DOUBLE_EQ(points(1, 9), 0.5);

  n_array<long, 1> none{-1, -1};
  EXPECT_EQ(sgdb::count_influential_nodes(g, none), 11);
  // First coordinate on the centre: the subgrids of level 1 there count whole.
  n_array<long, 1> centre{1, -1};
  EXPECT_EQ(sgdb::count_influential_nodes(g, centre), 3);
  // (0, y): level-2 code in dimension 1 keeps index 0 of the level-2
  // subgrids and drops level 3.
  n_array<long, 1> left{2, -1};
  // The terms are the 3 points of (1, 1) and (1, 2), one point of (2, 1) and two of (2, 2); (3, 1)
  // adds none.
  EXPECT_EQ(sgdb::count_influential_nodes(g, left), 3 + 1 + 2);
  // Every grid point with its own codes: the count is what the partial
  // evaluation finds, and the point itself is among them.
  long a = g.max_level();
  for (long j = 0; j < g.num_points(); ++j) {
    n_array<long, 1> codes(2);
    sgdb::compute_intersection_vector(codes, a, points.column(j));
    long k = sgdb::count_influential_nodes(g, codes);
    // The buffers get exactly the counted size, so the count has to agree with what the evaluation
    // writes.
    n_array<double, 1> values(k);
    n_array<long, 1> indices(k);
    EXPECT_EQ(compute_partial_evaluation_vector(values, indices, g, points.column(j), codes,
                                                std::numeric_limits<std::int64_t>::max()),
              k);
    bool self = false;
    for (long i = 0; i < k; ++i) {
      if (indices[i] == j) {
        self = true;
        // A basis function is 1 at its own node.
        EXPECT_DOUBLE_EQ(values[i], 1);
      }
    }
    EXPECT_TRUE(self) << j;
  }
}

// The full evaluation matrix holds the basis values of all points, zeros
// where they vanish; the partial form is its nonzero part.
TEST(grid, evaluation_matrices_agree) {
  grid g;
  g.add_subgrid(full_subgrid({1, 1}));
  g.add_subgrid(full_subgrid({1, 2}));
  g.add_subgrid(full_subgrid({2, 1}));
  g.add_subgrid(full_subgrid({2, 2}));
  g.add_subgrid(full_subgrid({1, 3}));
  g.add_subgrid(full_subgrid({3, 1}));
  long n = g.num_points();
  n_array<double, 2> points({2, 2});
  points(0, 0) = 0.21;
  points(1, 0) = 0.37;
  points(0, 1) = 0.83;
  points(1, 1) = 0.05;
  n_array<long, 1> none{-1, -1};
  n_array<double, 2> e({2, n});
  compute_evaluation_matrix(e, g, points, none);
  // Basis of the corner (0, 0): the level-2 Lagrange polynomials of node 0
  // on {0, 0.5, 1} in both variables.
  auto l0 = [](double x) { return (x - 0.5) * (x - 1) / 0.5; };
  EXPECT_NEAR(e(0, 0), 1, 1e-15);
  // Points are numbered by level sum and then by levels, not by insertion. The subgrids (1, 1),
  // (1, 2), (2, 1) and (1, 3) hold 1 + 2 + 2 + 2 = 7 points, so the corner (0, 0) of (2, 2) has
  // index 7 although (1, 3) was added later.
  EXPECT_NEAR(e(0, 7), l0(0.21) * l0(0.37), 1e-15);
  n_array<double, 2> partial({2, n});
  n_array<long, 1> indices(n);
  EXPECT_EQ(compute_partial_evaluation_matrix(partial, indices, g, points, none), n);
  for (long p = 0; p < n; ++p) {
    EXPECT_EQ(indices[p], p);
    EXPECT_EQ(partial(0, p), e(0, p));
    EXPECT_EQ(partial(1, p), e(1, p));
  }
  // Points on the line x = 0: the level-2 basis of node 1 and level 3 in
  // dimension 1 vanish.
  n_array<double, 2> on_line({2, 1});
  on_line(0, 0) = 0;
  on_line(1, 0) = 0.4;
  n_array<long, 1> codes{2, -1};
  n_array<double, 2> full({1, n});
  compute_evaluation_matrix(full, g, on_line, codes);
  // Of the 13 points 8 remain: 5 with level 1 in dimension 0, one of (2, 1) and two of (2, 2). The
  // other coordinate, 0.4, is no node, so no further value vanishes and counting nonzeros is a
  // valid check.
  long k = sgdb::count_influential_nodes(g, codes);
  n_array<double, 2> part({1, k});
  n_array<long, 1> idx(k);
  ASSERT_EQ(compute_partial_evaluation_matrix(part, idx, g, on_line, codes), k);
  long nonzero = 0;
  for (long p = 0; p < n; ++p) nonzero += full(0, p) != 0;
  EXPECT_EQ(nonzero, k);
  for (long i = 0; i < k; ++i) EXPECT_EQ(part(0, i), full(0, idx[i]));
}

TEST(grid, root_only_grid_is_constant) {
  grid g;
  subgrid root = full_subgrid({1, 1, 1}, 2.5);
  g.add_subgrid(std::move(root));
  for (double x : {0.0, 0.5, 0.3}) {
    n_array<double, 1> p{x, 0.9, 0.5};
    // Level 1 contributes the constant factor 1 in each dimension, so the surplus comes back
    // exactly, on a node or off it.
    EXPECT_EQ(interpolate(g, p), 2.5);
  }
}

TEST(grid, runs_of_node_and_non_node_points_equal_separate_calls) {
  recording_evaluator f(2, 1, scalar([](auto x) { return std::sin(3 * x[0]) * std::cos(2 * x[1]); }),
                        test::error_kind::surplus);
  grid g;
  test::fit(g, f, 1e-3);
  // Alternating: a coordinate on a node, then none, ...; then a run of
  // equal codes.
  std::vector<double> coords{0.5, 0.3, 0.41, 0.77, 0.0, 0.62, 0.12, 0.9, 1.0, 1.0, 0.33, 0.5, 0.2, 0.6, 0.25, 0.65};
  // Each pair of numbers is one point. The last two points touch no node and so share their codes,
  // while earlier neighbours differ in theirs.
  long m = static_cast<long>(coords.size()) / 2;
  n_array<double, 2> points({2, m});
  std::copy(coords.begin(), coords.end(), points.begin());
  n_array<double, 1> batch(m);
  interpolate(batch, g, points);
  for (long j = 0; j < m; ++j) {
    double single = interpolate(g, points.column(j));
    EXPECT_NEAR(batch[j], single, 1e-15 * (1 + std::abs(single))) << j;
    EXPECT_NEAR(single, std::sin(3 * points(0, j)) * std::cos(2 * points(1, j)), 1e-3) << j;
  }
  // Given codes equal computed ones.
  n_array<long, 1> codes(2);
  sgdb::compute_intersection_vector(codes, g.max_level(), points.column(0));
  // Exact equality is expected, since handing in the codes must only save their computation.
  EXPECT_EQ(interpolate(g, points.column(0), codes), interpolate(g, points.column(0)));
}

TEST(grid, nan_point_gives_nan) {
  recording_evaluator f(2, 1, scalar([](auto x) { return x[0] + x[1]; }));
  grid g;
  test::fit(g, f, 1.0);
  n_array<double, 1> p{std::numeric_limits<double>::quiet_NaN(), 0.5};
  // NaN gets the code -1 and therefore reaches the basis values instead of being treated as a
  // node.
  EXPECT_TRUE(std::isnan(interpolate(g, p)));
}

} // namespace
} // namespace telka::sgdi
