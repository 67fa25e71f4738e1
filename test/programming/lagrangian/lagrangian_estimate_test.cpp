#include "programming/lagrangian/lagrangian_estimate.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "n_array/n_array.hpp"
#include "testing/array_builders.hpp"

namespace telka::prglg {
namespace {

using telka::testkit::vector_of;

// Constraint gradients as an n x m array from the gradients listed one constraint after another.
n_array<double, 2> gradients_of(long n, std::vector<std::vector<double>> const& columns) {
  n_array<double, 2> a(n, static_cast<long>(columns.size()));
  for (std::size_t j = 0; j < columns.size(); ++j)
    for (long i = 0; i < n; ++i) a(i, static_cast<long>(j)) = columns[j][static_cast<std::size_t>(i)];
  return a;
}

struct estimate {
  std::vector<std::int64_t> active;
  std::vector<double> multipliers;
  std::string trace;
};

estimate run_estimate(std::vector<double> g, std::vector<double> c, n_array<double, 2> const& gradients,
                      std::vector<double> upper = {}, double tolerance = 1e-4,
                      double independence_tolerance = 2.220446049250313e-16) {
  long n = static_cast<long>(g.size());
  long m = static_cast<long>(c.size());
  std::vector<std::int64_t> active_storage(static_cast<std::size_t>(std::min(n, m)) + 1);
  std::vector<double> multiplier_storage(active_storage.size());
  n_array_view<std::int64_t, 1> active(active_storage.data(), 0);
  n_array_view<double, 1> multipliers(multiplier_storage.data(), 0);
  auto gv = vector_of(g);
  auto cv = vector_of(c);
  auto uv = vector_of(upper);
  ::testing::internal::CaptureStdout();
  estimate_lagrangian(multipliers, active, gv.view(), cv.view(), tolerance, gradients.view(), uv.view(),
                      independence_tolerance);
  estimate e;
  e.trace = ::testing::internal::GetCapturedStdout();
  e.active.assign(active.begin(), active.end());
  e.multipliers.assign(multipliers.begin(), multipliers.end());
  return e;
}

// The simplex x >= 0, y >= 0, 1 - x - y >= 0.
n_array<double, 2> simplex_gradients() { return gradients_of(2, {{1.0, 0.0}, {0.0, 1.0}, {-1.0, -1.0}}); }

TEST(lagrangian_estimate, simplex_vertex_multipliers_of_a_given_active_set) {
  auto gradients = simplex_gradients();
  auto g = vector_of({-2.0, -4.0});
  std::vector<std::int64_t> active_storage{0, 2};
  std::vector<double> multiplier_storage{1.0, 1.0};
  n_array_view<std::int64_t, 1> active(active_storage.data(), 2);
  n_array_view<double, 1> multipliers(multiplier_storage.data(), 2);
  estimate_lagrange_multipliers(multipliers, active, g.view(), gradients.view());
  ASSERT_EQ(active.extent(0), 2);
  EXPECT_EQ(active(0), 0);
  EXPECT_EQ(active(1), 2);
  EXPECT_NEAR(multipliers(0), 2.0, 1e-14);
  EXPECT_NEAR(multipliers(1), 4.0, 1e-14);
}

TEST(lagrangian_estimate, simplex_vertex_candidates_are_those_the_gradient_presses_on) {
  // At (0, 1) with gradient (-2, -4) only x + y <= 1 is pressed on (g.grad c > 0).
  auto e = run_estimate({-2.0, -4.0}, {0.0, 1.0, 0.0}, simplex_gradients());
  EXPECT_EQ(e.trace, "*********** candidate_vector = {2}\n");
  EXPECT_EQ(e.active, std::vector<std::int64_t>{2});
  ASSERT_EQ(e.multipliers.size(), 1u);
  EXPECT_NEAR(e.multipliers[0], 3.0, 1e-14); // least squares of mu (-1, -1) = (-2, -4)
  // With the gradient (3, 1) only x >= 0 is pressed on.
  auto both = run_estimate({3.0, 1.0}, {0.0, 1.0, 0.0}, simplex_gradients());
  EXPECT_EQ(both.trace, "*********** candidate_vector = {0}\n");
  EXPECT_EQ(both.active, std::vector<std::int64_t>{0});
  EXPECT_NEAR(both.multipliers[0], 3.0, 1e-14);
}

TEST(lagrangian_estimate, no_constraint_near_a_bound) {
  auto e = run_estimate({1.0, 1.0}, {1.0, 1.0, 1.0}, simplex_gradients());
  EXPECT_EQ(e.trace, "*********** candidate_vector = {}\n");
  EXPECT_TRUE(e.active.empty());
}

TEST(lagrangian_estimate, parallel_gradients_keep_the_closer_constraint) {
  // Two constraints with the same gradient: the closer one (index 1) first, then at equal distance the lower index.
  auto gradients = gradients_of(2, {{1.0, 0.0}, {2.0, 0.0}});
  auto e = run_estimate({1.0, 0.0}, {5e-5, 1e-5}, gradients);
  EXPECT_EQ(e.trace, "*********** candidate_vector = {1, 0}\n");
  EXPECT_EQ(e.active, std::vector<std::int64_t>{1});
  EXPECT_NEAR(e.multipliers[0], 0.5, 1e-15);
  auto tie = run_estimate({1.0, 0.0}, {1e-5, 1e-5}, gradients);
  EXPECT_EQ(tie.active, std::vector<std::int64_t>{0});
}

TEST(lagrangian_estimate, gradient_at_the_rounding_of_the_problem_scale_is_no_candidate) {
  // An off constraint lambda + g_j that vanishes along theta_1 = 0: its
  // computed gradient is the rounding 2^-51 of terms of order 5, beside
  // constraint gradients of order 11 and an objective gradient of 24.
  auto gradients = gradients_of(2, {{-11.0484, 0.0}, {5.52418, 0.0}, {4.440892098500626e-16, 0.0}});
  std::vector<double> g{24.1377, 0.0};
  std::vector<double> c{1.0, 3.81456, 2.220446049250313e-16};
  // With the absolute threshold 2^-52 it is taken, with a multiplier of
  // order 2^52.
  auto absolute = run_estimate(g, c, gradients);
  EXPECT_EQ(absolute.active, std::vector<std::int64_t>{2});
  ASSERT_EQ(absolute.multipliers.size(), 1u);
  EXPECT_GT(absolute.multipliers[0], 1e16);
  // Measured against the problem's scale it is dependent: no active set.
  double scale = compute_gradient_scale(vector_of(g).view(), gradients.view());
  EXPECT_EQ(scale, 24.1377);
  auto relative = run_estimate(g, c, gradients, {}, 1e-4, 2.220446049250313e-16 * scale);
  EXPECT_EQ(relative.trace, "*********** candidate_vector = {2}\n");
  EXPECT_TRUE(relative.active.empty());
  EXPECT_TRUE(relative.multipliers.empty());
}

TEST(lagrangian_estimate, gradient_scale_is_at_least_one) {
  auto gradients = gradients_of(2, {{1e-3, -2e-3}});
  EXPECT_EQ(compute_gradient_scale(vector_of({1e-4, 0.0}).view(), gradients.view()), 1.0);
  EXPECT_EQ(compute_gradient_scale(vector_of({1e-4, 0.0}).view(), gradients_of(2, {{1e-3, -7.0}}).view()), 7.0);
}

TEST(lagrangian_estimate, upper_bound_candidate_has_a_negative_multiplier) {
  // c_0 = x with 0 <= c_0 <= 1 at its upper bound, the gradient pointing down.
  auto gradients = gradients_of(1, {{1.0}});
  auto e = run_estimate({-2.0}, {1.0}, gradients, {1.0});
  EXPECT_EQ(e.active, std::vector<std::int64_t>{0});
  EXPECT_NEAR(e.multipliers[0], -2.0, 1e-15);
}

TEST(lagrangian_estimate, wrong_signed_multiplier_leaves_the_active_set) {
  // g = (1, -1) with the active gradients (1, 0) and (1, 1): least squares
  // gives (2, -1), the second of the wrong sign; with it held at 0 the best
  // first multiplier is 1.
  auto gradients = gradients_of(2, {{1.0, 0.0}, {1.0, 1.0}});
  auto g = vector_of({1.0, -1.0});
  std::vector<std::int64_t> active_storage{0, 1};
  std::vector<double> multiplier_storage{1.0, 1.0};
  n_array_view<std::int64_t, 1> active(active_storage.data(), 2);
  n_array_view<double, 1> multipliers(multiplier_storage.data(), 2);
  estimate_lagrange_multipliers(multipliers, active, g.view(), gradients.view());
  ASSERT_EQ(active.extent(0), 1);
  EXPECT_EQ(active(0), 0);
  EXPECT_NEAR(multipliers(0), 1.0, 1e-12);
}

TEST(lagrangian_estimate, multiplier_of_large_magnitude_is_found_to_the_rounding_of_its_gradient) {
  // Seen in a penalty step of the sparse fit of a breast-cancer data set:
  // two nearly opposite constraint gradients beside a slack of penalty
  // weight 6.7e10. Least squares gives the second multiplier the wrong sign
  // (-6e-6), and the sign-constrained program's minimiser, (3.365e10, 0),
  // has a gradient computed to no better than 1e-5 from terms of 3.4e10:
  // that is the rounding of the solution, not a failure to terminate. The
  // non-negative least-squares solution (scipy.optimize.nnls) is
  // (33651221746.64709, 0).
  auto gradients = gradients_of(3, {{0.0, 0.0, 0.0},
                                    {-4.9510991750878475e-08, 0.00011725261515665373, 1.0},
                                    {4.9510991750878475e-08, -0.00011725261515665373, 1.0}});
  auto g = vector_of({-1666.1053623052262, 3945693.753010828, 33651221746.647087});
  std::vector<std::int64_t> active_storage{1, 2};
  std::vector<double> multiplier_storage{1.0, 1.0};
  n_array_view<std::int64_t, 1> active(active_storage.data(), 2);
  n_array_view<double, 1> multipliers(multiplier_storage.data(), 2);
  estimate_lagrange_multipliers(multipliers, active, g.view(), gradients.view());
  // The two gradients are parallel but for sigma_min = 1.66e-4, so the
  // multipliers are known to eps |g| / sigma_min = 4.5e-2 only: the second
  // one, 0 at the solution, may stay active with a value within that
  // rounding of 0 (it does on some kernels). The first carries the rounding
  // of |g| times the condition number 1.2e4 of the pair: 2.7e-12 relative.
  double multiplier_rounding = DBL_EPSILON * 33651221746.647087 / 1.66e-4;
  ASSERT_GE(active.extent(0), 1);
  EXPECT_EQ(active(0), 1);
  if (active.extent(0) == 2) {
    EXPECT_EQ(active(1), 2);
    EXPECT_LE(multipliers(1), multiplier_rounding);
  }
  EXPECT_NEAR(multipliers(0), 33651221746.64709, 1.2e4 * DBL_EPSILON * 33651221746.64709);
}

TEST(lagrangian_estimate, gradient_entries_at_the_rounding_of_their_row_are_cleared) {
  // Row 0 has the scale 21.7 of g: 1.6e-15 is below 2^-52 of it, 5e-15 is
  // not. Row 1 has the scale 1.9e-13 of its largest entry: 2.7e-14 stays,
  // 4e-29 goes. An entry at exactly 2^-52 of its row's scale goes too.
  auto g = vector_of({21.7, 1e-14, 1.0});
  auto gradients = gradients_of(3, {{1.6e-15, 2.7e-14, 0.5}, {5e-15, 1.9e-13, 2.220446049250313e-16},
                                    {-9.79, -4e-29, -1.0}});
  clear_rounding_level_entries(gradients.view(), g.view());
  auto expected = gradients_of(3, {{0.0, 2.7e-14, 0.5}, {5e-15, 1.9e-13, 0.0}, {-9.79, 0.0, -1.0}});
  for (long j = 0; j < 3; ++j)
    for (long i = 0; i < 3; ++i) EXPECT_EQ(gradients(i, j), expected(i, j)) << i << ", " << j;
}

TEST(lagrangian_estimate, a_gram_matrix_of_dependent_normals_is_regularised_at_every_scale) {
  // Normals whose Gram matrix M^T M is singular in exact arithmetic: three
  // normals in a plane, and a pair whose difference is a multiple of the
  // first (the two bounds of an elastic slack beside a constraint parallel
  // to the slack's model, as a penalty step of the sparse fit has them).
  // Its computed smallest eigenvalue is rounding of either sign, of the
  // size of the diagonal times 2^-52; at a diagonal of 5e2 and above that
  // can exceed a fixed threshold of 1000 * 2^-52. The program's Hessian must
  // be M^T M plus max |g| / 100 on the diagonal in every case.
  struct dependent_case {
    long n;
    std::vector<std::vector<double>> normals;
    std::vector<double> g;
  };
  std::vector<dependent_case> cases{
      {2, {{0.3, 0.7}, {-1.1, 0.2}, {0.9, 0.4}}, {1.0, -2.0}},
      {2, {{300.0, 700.0}, {-1100.0, 200.0}, {900.0, 400.0}}, {1.0, -2.0}},
      {3, {{16.0, -4.0, 0.0}, {-0.125, 0.03125, 1.0}, {0.125, -0.03125, 1.0}}, {3.0, 1.0, -1.5}},
      {3, {{2048.0, -512.0, 0.0}, {-16.0, 4.0, 1.0}, {16.0, -4.0, 1.0}}, {3.0, 1.0, -1.5}},
      {3, {{1.7e5, 2.3e5, -0.9e5}, {-3.4e5, -4.6e5, 1.8e5}, {1.0, 2.0, 3.0}}, {0.5, -1.0, 2.0}},
  };
  for (std::size_t t = 0; t < cases.size(); ++t) {
    auto const& c = cases[t];
    auto m = gradients_of(c.n, c.normals);
    auto g = vector_of(c.g);
    long k = m.columns();
    auto multipliers = vector_of(std::vector<double>(static_cast<std::size_t>(k), 1.0));
    auto scope = make_scoped_allocator();
    auto program = compute_lagrange_multiplier_quadratic_program(scope, g.view(), m.view(), multipliers.view());
    double shift = 0.0;
    for (double v : c.g) shift = std::max(shift, std::fabs(v) / 100.0);
    for (long i = 0; i < k; ++i) {
      double diagonal = 0.0;
      for (long r = 0; r < c.n; ++r) diagonal += m(r, i) * m(r, i);
      // The same dot product plus the shift, up to one rounding of the sum.
      EXPECT_NEAR(program.hessian(i, i), diagonal + shift, 2.220446049250313e-16 * (diagonal + shift))
          << "case " << t << ", entry " << i;
    }
  }
}


TEST(lagrangian_estimate, a_short_normal_of_its_own_direction_leaves_the_other_multipliers_whole) {
  // Two active normals at right angles (or nearly), one of them short: in a
  // tangential step of the sparse fit, a constraint on alpha beside an off
  // weight whose margin vanishes on the line beta = 0 and whose gradient
  // there is of the size of beta. Least squares gives the short one the
  // wrong sign, so the sign-constrained program decides; its Gram matrix
  // has a smallest eigenvalue below 1000 * 2^-52 only because that normal
  // is short, and regularising it by max |g| / 100 would shrink the long
  // normal's multiplier about eightyfold. The minimiser holds the short one
  // at 0 and gives the long one its one-constraint least-squares value,
  // a.g / a.a.
  struct short_normal_case {
    std::vector<double> long_normal;
    std::vector<double> short_normal;
    std::vector<double> g;
  };
  std::vector<short_normal_case> cases{
      // Exactly at right angles.
      {{0.1, 0.0}, {0.0, 4e-7}, {80.0, -1e-4}},
      // As in the fit: the long normal slightly tilted towards beta, the
      // short one at the rounding of 0 along alpha.
      {{0.0996599, 2.06898e-06}, {-2.220446049250313e-16, 4.14883e-07}, {79.271, 0.00010296}},
  };
  for (std::size_t t = 0; t < cases.size(); ++t) {
    auto const& c = cases[t];
    auto gradients = gradients_of(2, {c.long_normal, c.short_normal});
    auto g = vector_of(c.g);
    std::vector<std::int64_t> active_storage{0, 1};
    std::vector<double> multiplier_storage{1.0, 1.0};
    n_array_view<std::int64_t, 1> active(active_storage.data(), 2);
    n_array_view<double, 1> multipliers(multiplier_storage.data(), 2);
    estimate_lagrange_multipliers(multipliers, active, g.view(), gradients.view());
    double aa = c.long_normal[0] * c.long_normal[0] + c.long_normal[1] * c.long_normal[1];
    double expected = (c.long_normal[0] * c.g[0] + c.long_normal[1] * c.g[1]) / aa;
    ASSERT_EQ(active.extent(0), 1) << "case " << t;
    EXPECT_EQ(active(0), 0) << "case " << t;
    // A one-dimensional least-squares value: a few roundings of its two
    // dot products and the quotient, 8 units of rounding with room.
    EXPECT_NEAR(multipliers(0), expected, 8.0 * DBL_EPSILON * expected) << "case " << t;
  }
}


TEST(lagrangian_estimate, sign_constrained_multipliers_of_a_stiff_gram_matrix_reach_the_minimiser) {
  // Trimmed from a tangential step of the sparse fit of a wide design: 14
  // normals in 16 dimensions, each a unit vector e_(2+j) plus entries in the
  // first two rows that are all nearly parallel to (1, -45.39), so that
  // M^T M = I + (a rank-one part of 1.4e12). Least squares gives five
  // multipliers the wrong sign, and the sign-constrained program has
  // q = -1.5e24, whose rounding (1.6e12) hides the descent of single steps
  // off a bound. On some kernels the Newton step on a face was blocked at
  // length 0 by such a bound and the step off it was taken for none: the
  // solve ended in "failed to terminate". Its minimiser (scipy.optimize.nnls)
  // keeps nine multipliers, of 5.3e5 to 3.5e7.
  auto g = vector_of({0x1.182402e8173a6p+35, -0x1.8f71b252a2e5cp+40, 0x1.f717f0b191c23p+17, 0x1.f717f0b191c23p+17, 0x1.f717f0b191c23p+17, 0x1.f717f0b191c23p+17, 0x1.f717f0b191c23p+17, 0x1.f717f0b191c23p+17, 0x1.f717f0b191c23p+17, 0x1.f717f0b191c23p+17, 0x1.f717f0b191c23p+17, 0x1.f717f0b191c23p+17, 0x1.f717f0b191c23p+17, 0x1.f717f0b191c23p+17, 0x1.f717f0b191c23p+17, 0x1.f717f0b191c23p+17});
  // Column j: the two shared entries, then 1 in row 2 + j.
  std::vector<std::vector<double>> shared{{-0x1.4199b93f10ba4p+11, 0x1.c822daf7a16bcp+16}, {0x1.aeb2440ab7fdep+12, -0x1.317467ba20372p+18}, {0x1.3e33c7d0c7d39p+13, -0x1.c359de0a3df10p+18}, {-0x1.b93b5dd32f5eap+12, 0x1.38eebd11501ccp+18}, {0x1.423b84e9b80d8p+13, -0x1.c9106e7279f06p+18}, {-0x1.bd7f4d92a9badp+11, 0x1.3bf45b6d60cfcp+17}, {0x1.46fbe72aeb821p+13, -0x1.cfce680d5180cp+18}, {-0x1.0784ba062082cp+12, 0x1.75c632532ee81p+17}, {-0x1.0592deb32c872p+13, 0x1.73075241d3dbdp+18}, {0x1.0b9818e42ebb4p+13, -0x1.7b9138f4b601dp+18}, {0x1.5009853c89f3ap+12, -0x1.dca6663638adep+17}, {-0x1.e7df26fb0acd8p+11, 0x1.5a010a7b9b8c8p+17}, {0x1.1e0b2e34392f4p+12, -0x1.95bd22b6f966ap+17}, {-0x1.595f979a3ab76p+12, 0x1.e9e43353cec4ep+17}};
  long n = 16;
  long k = 14;
  n_array<double, 2> gradients(n, k);
  for (long j = 0; j < k; ++j) {
    for (long i = 0; i < n; ++i) gradients(i, j) = 0.0;
    gradients(0, j) = shared[static_cast<std::size_t>(j)][0];
    gradients(1, j) = shared[static_cast<std::size_t>(j)][1];
    gradients(2 + j, j) = 1.0;
  }
  std::vector<std::int64_t> active_storage(static_cast<std::size_t>(k));
  std::iota(active_storage.begin(), active_storage.end(), 0);
  std::vector<double> multiplier_storage(static_cast<std::size_t>(k), 1.0);
  n_array_view<std::int64_t, 1> active(active_storage.data(), k);
  n_array_view<double, 1> multipliers(multiplier_storage.data(), k);
  bassy::panic_recovery_scope recover;
  estimate_lagrange_multipliers(multipliers, active, g.view(), gradients.view());

  // The multipliers, 0 where dropped, against the minimiser; the
  // constraints are the QP's, -nu_i <= 0.
  std::vector<double> nnls{35459434.51484974, 0.0, 6757335.95881542, 0.0, 0.0, 531897.55230325, 2186371.5542616,
                           20910169.4148567,  0.0, 9393818.97845206, 6157978.17049964, 7143341.2962773,
                           9116603.69578022,  0.0};
  std::vector<double> nu(static_cast<std::size_t>(k), 0.0);
  for (long i = 0; i < active.extent(0); ++i) {
    EXPECT_GT(multipliers(i), 0.0) << "constraint " << active(i);
    nu[static_cast<std::size_t>(active(i))] = multipliers(i);
  }
  // The magnitudes of the terms of the program's gradient M^T (M nu - g).
  double terms = 0.0;
  for (long j = 0; j < k; ++j) {
    double size = 0.0;
    for (long r = 0; r < n; ++r) {
      double row = std::fabs(g(r));
      for (long i = 0; i < k; ++i) row += std::fabs(gradients(r, i) * nnls[static_cast<std::size_t>(i)]);
      size += std::fabs(gradients(r, j)) * row;
    }
    terms = std::max(terms, size);
  }
  // The solver takes a point for stationary once its projected gradient is
  // within 1000 units of rounding of the gradient's terms (2.4e6 here); the
  // directions of M^T M other than the stiff one have curvature 1, so each
  // multiplier is off by at most that much, and one of the minimiser's
  // below it may be dropped.
  double tolerance = 1000.0 * DBL_EPSILON * terms;
  for (long j = 0; j < k; ++j)
    EXPECT_NEAR(nu[static_cast<std::size_t>(j)], nnls[static_cast<std::size_t>(j)], tolerance) << "multiplier " << j;
}

} // namespace
} // namespace telka::prglg
