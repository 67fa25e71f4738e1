/*
 * Checks the adaptive fit from the root subgrid to the finished grid. The recording evaluator
 * supplies function values and errors and notes in calls how many points each call received, which
 * lets the tests compare the work done with the subgrids kept. Points flagged in one subgrid
 * decide which points its children get, and the result is judged by its levels, by its exactness
 * on polynomials and by its values between nodes. The last tests cover the point limit, several
 * components, and exceptions or an interruption that end the fit early.
 */
#include "sparse_grid/interpolator.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/interruption.hpp"
#include "sparse_grid/evaluation_matrix.hpp"
#include "sparse_grid/intersection.hpp"
#include "sparse_grid/interpolation.hpp"
#include "sparse_grid/refinement.hpp"
#include "sparse_grid/sparse_grid_test_support.hpp"

namespace telka::sgdi {
namespace {

using test::error_kind;
using test::recording_evaluator;
using test::scalar;

std::vector<std::vector<long>> grid_levels(grid const& g) {
  std::vector<std::vector<long>> levels;
  for (subgrid const& s : g.subgrids()) levels.emplace_back(s.levels.begin(), s.levels.end());
  return levels;
}

std::vector<long> creation_indices(grid const& g) {
  std::vector<long> indices;
  for (subgrid const& s : g.subgrids()) indices.push_back(s.creation_index);
  return indices;
}

TEST(interpolator, one_dimension_without_error_ends_with_seventeen_points) {
  recording_evaluator f(1, 1, scalar([](auto x) { return x[0] * x[0]; }));
  grid g;
  test::fit(g, f, 0.5);
  // The error stays at zero, below the tolerance, and yet the fit goes on to level 5, because
  // points up to level 4 are flagged regardless. The node counts 1, 2, 2, 4 and 8 add up to 17.
  EXPECT_EQ(grid_levels(g), (std::vector<std::vector<long>>{{1}, {2}, {3}, {4}, {5}}));
  EXPECT_EQ(g.num_points(), 17);
  EXPECT_EQ(g.num_dims(), 1);
  EXPECT_EQ(g.max_level(), 5);
  EXPECT_EQ(g.max_level(0), 5);
  // The root, levels 2 to 5, and level 6, expanded without points (level 5
  // flags nothing) and dropped.
  EXPECT_EQ(f.calls, (std::vector<long>{1, 2, 2, 4, 8, 0}));
  // Creation indices count the evaluator calls from 0. Index 5 belongs to the empty level 6 and is
  // absent from the grid.
  EXPECT_EQ(creation_indices(g), (std::vector<long>{0, 1, 2, 3, 4}));
  // The points are the Clenshaw-Curtis set of 17 points.
  auto points = test::points_of(g);
  std::vector<double> sorted(points.begin(), points.end());
  std::sort(sorted.begin(), sorted.end());
  for (long j = 0; j < 17; ++j) EXPECT_NEAR(sorted[j], (1 - std::cos(j * std::numbers::pi / 16)) / 2, 4e-16);
  // Every point of the levels up to 4 is flagged, none of level 5.
  for (subgrid const& s : g.subgrids()) {
    bool coarse = s.levels[0] <= 4;
    for (long j = 0; j < s.num_points(); ++j) EXPECT_EQ(s.refine_flags[j], coarse);
    EXPECT_EQ(s.error, 0);
  }
}

TEST(interpolator, interpolant_at_grid_points_is_the_function) {
  recording_evaluator f(1, 1, scalar([](auto x) { return x[0] * x[0]; }));
  grid g;
  test::fit(g, f, 0.5);
  // These inputs are nodes of levels 1, 2 and 3, where the evaluation goes through codes and many
  // basis functions vanish.
  for (double x : {0.5, 0.0, 1.0, 0.8535533905932737}) {
    n_array<double, 1> p{x};
    EXPECT_NEAR(interpolate(g, p), x * x, 1e-15) << x;
  }
  auto points = test::points_of(g);
  n_array<double, 1> values(17);
  interpolate(values, g, points);
  for (long j = 0; j < 17; ++j) EXPECT_NEAR(values[j], points[j] * points[j], 1e-15);
}

TEST(interpolator, one_dimensional_grid_is_exact_on_polynomials_of_degree_sixteen) {
  auto poly = [](double x) {
    double s = 0;
    for (int k = 0; k <= 16; ++k) s += std::pow(x - 0.3, k) / (k + 1);
    return s;
  };
  // Levels 1 to 5 give 17 nodes, which determine a polynomial of degree 16, so the values between
  // nodes must agree as well.
  recording_evaluator f(1, 1, scalar([&](auto x) { return poly(x[0]); }));
  grid g;
  test::fit(g, f, 0.5);
  for (double x : {0.01, 0.123, 0.4, 0.77, 0.999}) {
    n_array<double, 1> p{x};
    EXPECT_NEAR(interpolate(g, p), poly(x), 1e-13) << x;
  }
}

// Without errors every subgrid whose largest level is at most 4 is complete,
// so the grid holds the tensor space of degree 8 in each variable.
TEST(interpolator, two_dimensions_exact_on_the_tensor_space_of_the_complete_subgrids) {
  auto poly = [](double x, double y) {
    return std::pow(x, 8) * std::pow(y, 8) - 3 * std::pow(x, 3) * std::pow(y, 7) + 2 * x + 0.5 * std::pow(y, 5) + 1;
  };
  recording_evaluator f(2, 1, scalar([&](auto x) { return poly(x[0], x[1]); }));
  grid g;
  test::fit(g, f, 1.0);
  for (long l1 = 1; l1 <= 4; ++l1) {
    for (long l2 = 1; l2 <= 4; ++l2) {
      n_array<long, 1> levels{l1, l2};
      subgrid const* s = g.lookup_subgrid(levels);
      ASSERT_NE(s, nullptr) << l1 << " " << l2;
      // Compares with the full product of level counts, for instance 4 * 4 = 16 points for (4, 4).
      // Levels 1 to 4 have nine nodes per dimension, and the term x^8 y^8 needs them all.
      EXPECT_EQ(s->num_points(), sgdb::count_refinements(levels));
    }
  }
  for (double x : {0.02, 0.31, 0.5, 0.77}) {
    for (double y : {0.0, 0.13, 0.64, 0.98}) {
      n_array<double, 1> p{x, y};
      EXPECT_NEAR(interpolate(g, p), poly(x, y), 1e-12) << x << " " << y;
    }
  }
  // And equal to the function at every grid point.
  auto points = test::points_of(g);
  n_array<double, 1> values(g.num_points());
  interpolate(values, g, points);
  for (long j = 0; j < g.num_points(); ++j) EXPECT_NEAR(values[j], poly(points(0, j), points(1, j)), 1e-13);
}

TEST(interpolator, calls_match_expanded_subgrids_and_creation_indices_are_distinct) {
  auto fn = [](double x, double y) { return std::exp(-20 * (x - 0.3) * (x - 0.3) - 5 * y * y); };
  recording_evaluator f(2, 1, scalar([&](auto x) { return fn(x[0], x[1]); }), error_kind::surplus);
  grid g;
  test::fit(g, f, 1e-4);
  long calls = static_cast<long>(f.calls.size());
  std::set<long> seen;
  long points = 0;
  for (subgrid const& s : g.subgrids()) {
    // Calls can outnumber the subgrids, since an expanded subgrid may be dropped. The indices
    // therefore may have gaps, but they stay below the number of calls.
    EXPECT_LT(s.creation_index, calls);
    // The second member of the result is false when the value was in the set already, which
    // catches a creation index used twice.
    EXPECT_TRUE(seen.insert(s.creation_index).second);
    // The call that made a subgrid had exactly its points.
    EXPECT_EQ(f.calls[s.creation_index], s.num_points());
    points += s.num_points();
  }
  EXPECT_EQ(points, g.num_points());
  EXPECT_GT(g.num_points(), 100);
  // Adaptivity: a smooth bump is interpolated well on points it never saw.
  for (double x : {0.07, 0.29, 0.61}) {
    for (double y : {0.11, 0.52, 0.93}) {
      n_array<double, 1> p{x, y};
      EXPECT_NEAR(interpolate(g, p), fn(x, y), 1e-3) << x << " " << y;
    }
  }
}

TEST(interpolator, subgrid_above_the_point_limit_is_not_evaluated) {
  recording_evaluator f(2, 1, scalar([](auto x) { return x[0] * x[1]; }));
  grid g;
  test::fit(g, f, 1.0);
  // Levels (3, 4) get 8 points, the children of (2, 4) and of (3, 3).
  n_array<long, 1> levels{3, 4};
  ASSERT_NE(g.lookup_subgrid(levels), nullptr);
  grid h;
  // The subgrid (3, 4) has level sum 7, and its parents (2, 4) and (3, 3) have sum 6. The copy has
  // to hold these parents, as their flagged points produce the children.
  test::copy_subgrids(h, g, 6);
  // Forgets the calls of the fit, so that what follows counts expansions only.
  f.calls.clear();
  subgrid u;
  u.levels = levels;
  // The points are generated before the limit is tested, so u holds its 8 points even though the
  // expansion is refused and the evaluator is not called.
  EXPECT_FALSE(expand_subgrid(u, h, f, 1.0, 7));
  EXPECT_EQ(u.num_points(), 8);
  EXPECT_TRUE(f.calls.empty());
  // The same u is expanded again. Its points must be built anew and not appended, or the evaluator
  // would see 16 instead of 8.
  EXPECT_TRUE(expand_subgrid(u, h, f, 1.0, 8));
  EXPECT_EQ(f.calls, std::vector<long>{8});
}

// With every point above the tolerance, one dimension refines up to level 14
// (4096 points); level 15 would hold 8192 and is neither evaluated nor
// counted.
TEST(interpolator, one_dimension_stops_at_the_point_limit) {
  recording_evaluator f(1, 1, scalar([](auto x) { return std::sin(40 * x[0]); }), error_kind::zero);
  grid g;
  // An error of zero still exceeds the tolerance -1, so each evaluated point asks for refinement
  // and only the point limit ends the fit.
  test::fit(g, f, -1.0);
  EXPECT_EQ(g.max_level(), 14);
  // Levels 1 to 14 together have 2^13 + 1 = 8193 nodes, with one evaluator call per level.
  EXPECT_EQ(g.num_points(), (1L << 13) + 1);
  EXPECT_EQ(f.calls.size(), 14u);
  EXPECT_EQ(f.calls.back(), 4096);
}

TEST(interpolator, multiple_components) {
  auto fn = [](n_array_view<double const, 1> x, n_array_view<double, 1> out) {
    out[0] = x[0] + 2 * x[1];
    out[1] = x[0] * x[1] * x[1];
  };
  recording_evaluator f(2, 2, fn);
  grid g;
  test::fit(g, f, 1.0);
  EXPECT_EQ(g.range_extent(), 2);
  n_array<double, 2> points({2, 3});
  double coords[] = {0.2, 0.7, 0.45, 0.5, 0.9, 0.05};
  // The numbers are read in pairs, giving the points (0.2, 0.7), (0.45, 0.5) and (0.9, 0.05). The
  // second has a coordinate on the centre node and so takes the coded path.
  std::copy(coords, coords + 6, points.begin());
  n_array<double, 2> all({2, 3});
  interpolate(all, g, points);
  n_array<double, 1> second(3);
  // The last argument picks component 1, x * y * y, so the result must match the second row of the
  // joint evaluation.
  interpolate(second, g, points, 1);
  long n = g.num_points();
  n_array<double, 1> surpluses(n);
  fill_surplus_vector(surpluses, g, 1);
  for (long j = 0; j < 3; ++j) {
    double x = points(0, j), y = points(1, j);
    EXPECT_NEAR(all(0, j), x + 2 * y, 1e-14);
    EXPECT_NEAR(all(1, j), x * y * y, 1e-14);
    // One row or two of surpluses times the basis values are two products
    // of length N, each within N eps sum_p |s_p E_p| of the exact sum.
    n_array<long, 1> codes(2);
    sgdb::compute_intersection_vector(codes, g.max_level(), points.column(j));
    n_array<double, 2> e({1, n});
    // The matrix form expects one column per point, so the single point is wrapped as a 2 by 1
    // view of the same storage.
    compute_evaluation_matrix(e, g, n_array_view<double const, 2>(points.column(j).data(), 2, 1), codes);
    double magnitude = 0.0;
    for (long p = 0; p < n; ++p) magnitude += std::fabs(surpluses[p] * e(0, p));
    EXPECT_NEAR(second[j], all(1, j), 2.0 * static_cast<double>(n) * DBL_EPSILON * magnitude);
    EXPECT_NEAR(interpolate(g, points.column(j), 1), x * y * y, 1e-14);
  }
}

TEST(interpolator, evaluator_exceptions_pass_through) {
  struct failure {};
  // The return type is spelled out because the body would otherwise deduce int from the literal 1.
  // The root at (0.5, 0.5) evaluates normally; the exception comes from a later point with x = 0,
  // when the fit is already under way.
  recording_evaluator f(2, 1, scalar([](auto x) -> double {
                          if (x[0] < 0.2) throw failure{};
                          return 1;
                        }));
  grid g;
  EXPECT_THROW(test::fit(g, f, 1.0), failure);
}

TEST(interpolator, interruption_stops_the_fit_between_steps) {
  // In this style the child process starts the test binary afresh and runs only this test, so the
  // interruption request stays in the child and cannot stop the fits of other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code carries the outcome out of the child: 3 for an interruption with the expected
  // state, 4 for one with another state, and 0 when the fit ran to its end without noticing the
  // request.
  EXPECT_EXIT(
      {
        recording_evaluator f(2, 1, scalar([](auto x) { return x[0]; }));
        grid g;
        bassy::request_interruption();
        try {
          // The request is already pending here, yet the root is still evaluated before it is
          // noticed, and the grid g is left without points.
          test::fit(g, f, 1.0);
        } catch (bassy::interruption_error const&) {
          // Only the root was evaluated.
          std::exit(f.calls.size() == 1 && g.num_points() == 0 ? 3 : 4);
        }
        std::exit(0);
      },
      testing::ExitedWithCode(3), "");
}

} // namespace
} // namespace telka::sgdi
