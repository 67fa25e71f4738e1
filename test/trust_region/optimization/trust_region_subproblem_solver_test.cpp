#include "trust_region/optimization/trust_region_subproblem_solver.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "n_array/n_array.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "testing/array_builders.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::opttrs {
namespace {

using telka::testkit::symmetric_matrix_of;
using telka::testkit::vector_of;
using symmetric = n_array<double, 2, linb::symmetric_structure>;

// (H + lambda I)^-1 b by Gaussian elimination with partial pivoting.
n_array<double, 1> solve_shifted(symmetric const& h, double lambda, n_array<double, 1> const& b) {
  long n = b.extent(0);
  n_array<double, 2> a({n, n});
  n_array<double, 1> x(b);
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < n; ++i) a(i, j) = h(i, j) + (i == j ? lambda : 0.0);
  testkit::solve_by_elimination(std::move(a), x.view());
  return x;
}

double model(n_array<double, 1> const& g, symmetric const& h, n_array<double, 1> const& s) {
  long n = g.extent(0);
  double v = 0.0;
  for (long i = 0; i < n; ++i) {
    v += g(i) * s(i);
    for (long j = 0; j < n; ++j) v += 0.5 * s(i) * h(i, j) * s(j);
  }
  return v;
}

struct subproblem_case {
  std::string name;
  std::vector<double> g;
  std::vector<double> h; // full, column-major
  double radius;
  double optimum;   // the model's minimum over |s| <= radius
  bool hard;        // the solution lies in (or next to) the hard case
};

// The optima were computed with numpy/scipy from the eigen decomposition of
// H and a root of the secular equation |s(lambda)| = radius, and confirmed
// by projected descent on the sphere from random starts.
std::vector<subproblem_case> cases() {
  return {
      {"positive definite, interior", {1, 1}, {4, 1, 1, 3}, 10.0, -0.22727272727272727, false},
      {"positive definite, boundary", {1, 1}, {4, 1, 1, 3}, 0.1, -0.11902407929056369, false},
      {"indefinite", {1, 1}, {-1, 0, 0, 2}, 1.0, -1.6245040322069757, false},
      {"hard case", {0, 1}, {-2, 0, 0, 1}, 1.0, -7.0 / 6.0, true},
      {"saddle", {0, 0}, {2, 0, 0, -2}, 1.0, -1.0, true},
      {"indefinite 3", {0.5, -1, 0.25}, {1, 2, 0, 2, -1, 1, 0, 1, -3}, 2.0, -8.9322201283253708, false},
      {"near hard case", {1e-8, 1}, {-2, 0, 0, 1}, 1.0, -1.1666666761, true},
      {"zero Hessian", {3, 4}, {0, 0, 0, 0}, 1.0, -5.0, false},
      {"negative definite", {1, 0}, {-1, 0, 0, -1}, 2.0, -4.0, false},
      {"hard case 3", {0, 1, -1}, {-1, 0, 0, 0, 2, 1, 0, 1, 3}, 3.0, -4.9090909090909092, true},
      // H singular and semidefinite with g in its range: the interior
      // solution at lambda = 0, which H + 0 I cannot be factored for.
      {"singular semidefinite", {1e-9, 0}, {1, 0, 0, 0}, 1.0, -5e-19, false},
      // Here the solution may also move along the null space (a hard-case step).
      {"singular semidefinite 3", {0, 1e-6, 1e-6}, {0, 0, 0, 0, 1, 1, 0, 1, 1}, 10.0, -5e-13, true},
      // The same H with g in its null space: a boundary step along -g.
      {"gradient in the null space", {0, 1e-6, -1e-6}, {0, 0, 0, 0, 1, 1, 0, 1, 1}, 10.0, -1.4142135623730948e-05,
       false},
  };
}

TEST(trust_region_subproblem_solver, solutions_satisfy_the_optimality_conditions) {
  for (auto const& c : cases()) {
    SCOPED_TRACE(c.name);
    long n = static_cast<long>(c.g.size());
    auto g = vector_of(c.g);
    auto h = symmetric_matrix_of(n, c.h);
    n_array<double, 1> s(n);
    trust_region_subproblem_safeguard safeguard(g, c.radius, h);
    double lambda = 0.0;
    double predicted = trust_region_subproblem_solver{}.solve(safeguard, g, h, c.radius, lambda, s);

    double norm = lino::compute_norm2(s);
    EXPECT_GE(lambda, 0.0);
    if (lambda > 0.0) {
      EXPECT_GE(norm, 0.9 * c.radius);
      EXPECT_LE(norm, 1.1 * c.radius);
    } else {
      EXPECT_LE(norm, c.radius);
    }
    // (H + lambda I) s = -g up to r = (H + lambda I) s + g. Away from the
    // hard case r vanishes; in it s = p + tau z moves from the solution p
    // along an approximate null vector z, and the stop test bounds that move:
    // r^T (H + lambda I)^-1 r <= 0.19 (g^T (H + lambda I)^-1 g + lambda radius^2).
    n_array<double, 1> r(n);
    double scale = lino::compute_norm2(g) + (lino::compute_norm1(h) + lambda) * c.radius;
    for (long i = 0; i < n; ++i) {
      r(i) = g(i) + lambda * s(i);
      for (long j = 0; j < n; ++j) r(i) += h(i, j) * s(j);
    }
    if (!c.hard) {
      EXPECT_LE(lino::compute_norm2(r), 1e-12 * scale);
    }
    if (lambda > 0.0) {
      double t = lino::dot(r, solve_shifted(h, lambda, r));
      double cp = lino::dot(g, solve_shifted(h, lambda, g));
      EXPECT_LE(t, 0.19 * (cp + lambda * c.radius * c.radius) + 1e-12 * scale * scale);
    }
    // H + lambda I is positive semidefinite: lambda is at least the
    // negative of the smallest eigenvalue (within rounding).
    for (long i = 0; i < n; ++i) EXPECT_GE(h(i, i) + lambda, -1e-12);
    EXPECT_NEAR(predicted, model(g, h, s), 1e-14 * std::max(1.0, std::fabs(predicted)));
    // Within (1 - 0.1)^2 of the optimum, as the stop tests guarantee.
    EXPECT_LE(predicted, 0.81 * c.optimum);
    EXPECT_GE(predicted, c.optimum - 1e-9 - 0.21 * std::fabs(c.optimum));
  }
}

TEST(trust_region_subproblem_solver, interior_newton_step_at_the_first_pass) {
  auto g = vector_of({1, 1});
  auto h = symmetric_matrix_of(2, {4, 1, 1, 3});
  n_array<double, 1> s(2);
  trust_region_subproblem_safeguard safeguard(g, 10.0, h);
  double lambda = 0.0;
  trust_region_subproblem_solver{}.solve(safeguard, g, h, 10.0, lambda, s);
  EXPECT_EQ(lambda, 0.0);
  // -H^-1 g = -(2, 3) / 11.
  EXPECT_NEAR(s(0), -2.0 / 11, 1e-15);
  EXPECT_NEAR(s(1), -3.0 / 11, 1e-15);
}

TEST(trust_region_subproblem_solver, saddle_gives_a_boundary_step_along_negative_curvature) {
  auto g = vector_of({0, 0});
  auto h = symmetric_matrix_of(2, {2, 0, 0, -2});
  for (double radius : {1.0, 1e-3, 1e3}) {
    n_array<double, 1> s(2);
    trust_region_subproblem_safeguard safeguard(g, radius, h);
    double lambda = 0.0;
    double predicted = trust_region_subproblem_solver{}.solve(safeguard, g, h, radius, lambda, s);
    EXPECT_NEAR(lambda, 2.0, 1e-12);
    EXPECT_NEAR(std::fabs(s(1)), radius, 1e-6 * radius);
    EXPECT_NEAR(s(0), 0.0, 1e-6 * radius);
    EXPECT_NEAR(predicted, -radius * radius, 1e-6 * radius * radius);
  }
}

TEST(trust_region_subproblem_solver, resolve_at_a_smaller_radius) {
  auto g = vector_of({1, 1});
  auto h = symmetric_matrix_of(2, {-1, 0, 0, 2});
  n_array<double, 1> s(2);
  trust_region_subproblem_solver solver;
  trust_region_subproblem_safeguard safeguard(g, 1.0, h);
  double lambda = 0.0;
  solver.solve(safeguard, g, h, 1.0, lambda, s);
  double first = lambda;
  for (double radius : {0.25, 0.0625, 1e-4}) {
    solver.resolve(safeguard, g, h, radius, lambda, s);
    double norm = lino::compute_norm2(s);
    EXPECT_GE(norm, 0.9 * radius);
    EXPECT_LE(norm, 1.1 * radius);
    EXPECT_GT(lambda, first);
    first = lambda;
    // (H + lambda I) s = -g.
    EXPECT_NEAR((-1 + lambda) * s(0), -1.0, 1e-10);
    EXPECT_NEAR((2 + lambda) * s(1), -1.0, 1e-10);
  }
}

TEST(trust_region_subproblem_solver, zero_gradient_with_semidefinite_hessian_gives_the_zero_step) {
  // H + 0 I cannot be factored, but no step improves on s = 0.
  for (auto const& full : {std::vector<double>{0, 0, 0, 0}, std::vector<double>{1, 0, 0, 0}}) {
    auto g = vector_of({0, 0});
    auto h = symmetric_matrix_of(2, full);
    n_array<double, 1> s({2}, 7.0);
    trust_region_subproblem_safeguard safeguard(g, 1.0, h);
    double lambda = 0.0;
    EXPECT_EQ(trust_region_subproblem_solver{}.solve(safeguard, g, h, 1.0, lambda, s), 0.0);
    EXPECT_EQ(s(0), 0.0);
    EXPECT_EQ(s(1), 0.0);
    EXPECT_EQ(lambda, 0.0);
  }
}

TEST(trust_region_subproblem_solver, not_a_number_stalls) {
  auto g = vector_of({std::nan(""), 1});
  auto h = symmetric_matrix_of(2, {1, 0, 0, 1});
  n_array<double, 1> s(2);
  trust_region_subproblem_safeguard safeguard(g, 1.0, h);
  double lambda = 0.0;
  EXPECT_THROW(trust_region_subproblem_solver{}.solve(safeguard, g, h, 1.0, lambda, s),
               optb::optimizer_subproblem_error);
}

TEST(trust_region_subproblem_solver, safeguard_bounds) {
  auto g = vector_of({3, 4});
  auto h = symmetric_matrix_of(2, {-1, 2, 2, 3});
  trust_region_subproblem_safeguard sg(g, 2.0, h);
  EXPECT_EQ(sg.gradient_norm(), 5.0);
  EXPECT_EQ(sg.hessian_norm(), 5.0); // column sums 3 and 5
  EXPECT_EQ(sg.positive_definite_low(), 1.0);
  EXPECT_EQ(sg.upper(), 2.5 + 5.0);
  EXPECT_EQ(sg.lower(), 1.0); // max(2.5 - 5, max(1, 0))

  double lambda = 0.0;
  sg.safeguard(lambda); // raised to 1 = positive_definite_low, then replaced
  EXPECT_EQ(lambda, std::max(std::sqrt(1.0 * 7.5), 0.0075));
  lambda = 100.0;
  sg.safeguard(lambda);
  EXPECT_EQ(lambda, 7.5);

  sg.update_bounds(4.0, 2.0, 1.0); // inside: upper bound
  EXPECT_EQ(sg.upper(), 4.0);
  sg.update_bounds(2.0, 2.0, 3.0); // outside: lower bound
  EXPECT_EQ(sg.lower(), 2.0);
  sg.update_positive_definite_adjustment_low(2.5);
  EXPECT_EQ(sg.positive_definite_low(), 2.5);
  EXPECT_EQ(sg.lower(), 2.5);
  sg.shrink_trust_region(1.0, 3.0);
  EXPECT_EQ(sg.upper(), 10.0);
  EXPECT_EQ(sg.lower(), 3.0);
  EXPECT_EQ(sg.positive_definite_low(), 2.5);
}

TEST(trust_region_subproblem_solver, stop_conditions) {
  EXPECT_TRUE(satisfies_subproblem_stop_condition1(1.0, 2.0, 0.95));
  EXPECT_TRUE(satisfies_subproblem_stop_condition1(1.0, 2.0, 1.05));
  EXPECT_FALSE(satisfies_subproblem_stop_condition1(1.0, 2.0, 0.5));
  EXPECT_TRUE(satisfies_subproblem_stop_condition1(1.0, 0.0, 0.5));
  EXPECT_FALSE(satisfies_subproblem_stop_condition1(1.0, 0.0, 1.5));
  // t <= 0.19 (c + lambda radius^2).
  EXPECT_TRUE(satisfies_subproblem_stop_condition2(1.0, 1.0, 1.0, 0.38));
  EXPECT_FALSE(satisfies_subproblem_stop_condition2(1.0, 1.0, 1.0, 0.39));
  EXPECT_TRUE(satisfies_subproblem_stop_condition2(1.0, 0.0, 0.0, 0.0));
  EXPECT_FALSE(satisfies_subproblem_stop_condition2(1.0, 0.0, 0.0, 1e-300));
}

TEST(trust_region_subproblem_solver, sign_choice_makes_the_forward_solution_grow) {
  // L = [[1, 0, 0], [-1, 1, 0], [1, 2, 1]]: row 0 ties (-1). Row 1 then has
  // the running sums (1, -1) below it: y+ = 0 scores 0 + |-1| = 1, y- = -2
  // scores 2 + |-1 - 4| = 7.
  n_array<double, 2> l({3, 3}, 0.0);
  l(0, 0) = 1;
  l(1, 0) = -1;
  l(1, 1) = 1;
  l(2, 0) = 1;
  l(2, 1) = 2;
  l(2, 2) = 1;
  n_array<double, 1> e(3);
  maximize_lower_triangular_matrix_solution(l.view(), e.view());
  EXPECT_EQ(e(0), -1.0);
  EXPECT_EQ(e(1), -1.0);
  // Row 2: c = -1 + 2 * (-2) = -5; y+ = 6 beats y- = 4.
  EXPECT_EQ(e(2), 1.0);
  // The chosen signs give a forward solution at least as large as all +1.
  auto solve = [&](n_array<double, 1> const& b) {
    n_array<double, 1> y(3);
    for (long i = 0; i < 3; ++i) {
      double v = b(i);
      for (long j = 0; j < i; ++j) v -= l(i, j) * y(j);
      y(i) = v / l(i, i);
    }
    return lino::compute_norm2(y);
  };
  EXPECT_GE(solve(e), solve(n_array<double, 1>({3}, 1.0)));
}

} // namespace
} // namespace telka::opttrs
