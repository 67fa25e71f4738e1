#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "n_array/n_array.hpp"
#include "trust_region/optimization/trust_region_subproblem_solver.hpp"

namespace telka::opttrs {
namespace {

using symmetric = n_array<double, 2, linb::symmetric_structure>;

// A system that solves H + shift I by Gaussian elimination on the dense
// matrix (independent of the solver's Cholesky factors), counting its
// factorizations; it can be told to report every matrix as not positive
// definite.
class eliminating_system final : public optb::shifted_hessian_system {
public:
  eliminating_system(symmetric const& h, bool refuse) : h_(&h), refuse_(refuse) {}

  bool factor(double shift) override {
    ++factorizations;
    shift_ = shift;
    return !refuse_;
  }

  void solve(n_array_view<double, 1> b) const override {
    long n = b.extent(0);
    std::vector<double> a(static_cast<std::size_t>(n * n));
    auto at = [&](long i, long j) -> double& { return a[static_cast<std::size_t>(i + j * n)]; };
    for (long j = 0; j < n; ++j)
      for (long i = 0; i < n; ++i) at(i, j) = (i >= j ? (*h_)(i, j) : (*h_)(j, i)) + (i == j ? shift_ : 0.0);
    for (long k = 0; k < n; ++k) {
      long p = k;
      for (long i = k + 1; i < n; ++i)
        if (std::fabs(at(i, k)) > std::fabs(at(p, k))) p = i;
      for (long j = 0; j < n; ++j) std::swap(at(k, j), at(p, j));
      std::swap(b(k), b(p));
      for (long i = k + 1; i < n; ++i) {
        double f = at(i, k) / at(k, k);
        for (long j = k; j < n; ++j) at(i, j) -= f * at(k, j);
        b(i) -= f * b(k);
      }
    }
    for (long k = n - 1; k >= 0; --k) {
      double v = b(k);
      for (long j = k + 1; j < n; ++j) v -= at(k, j) * b(j);
      b(k) = v / at(k, k);
    }
  }

  int factorizations = 0;

private:
  symmetric const* h_;
  bool refuse_;
  double shift_ = 0.0;
};

// diag(d) + V^T V with r rows of V: positive definite, the scaled Hessian
// of a wide penalized fit.
symmetric diagonal_plus_low_rank(long n, long r, double d, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::vector<double> v(static_cast<std::size_t>(r * n));
  for (auto& e : v) e = normal(rng);
  symmetric h(n, n);
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) {
      double sum = i == j ? d : 0.0;
      for (long k = 0; k < r; ++k) sum += v[static_cast<std::size_t>(k + i * r)] * v[static_cast<std::size_t>(k + j * r)];
      h(i, j) = sum;
    }
  return h;
}

struct structured_case {
  std::string name;
  // The diagonal of diag(d) + V^T V: small values give directions of small
  // curvature, along which the hard-case move reaches the boundary cheaply.
  double diagonal;
  double radius;
  double start_lambda;
  bool refuse;
  // The system answers the whole solution (no dense fallback).
  bool through_system;
};

// The interior Newton step at lambda = 0, Newton iterations on lambda from
// outside, interior steps at a carried-over lambda > 0 (the hard-case vector
// from the dense factor at that lambda; with little curvature off the low
// rank part the move along it is taken) and a system that finds nothing
// positive definite.
std::vector<structured_case> structured_cases() {
  return {
      {"interior at lambda 0", 0.3, 100.0, 0.0, false, true},
      {"boundary, lambda from 0", 0.3, 0.05, 0.0, false, true},
      {"boundary, small radius", 0.3, 1e-4, 0.0, false, true},
      {"interior at a carried lambda", 0.3, 100.0, 0.5, false, false},
      {"boundary from a carried lambda", 0.3, 0.05, 3.0, false, false},
      {"hard-case move, carried lambda", 1e-6, 30.0, 0.02, false, false},
      {"hard-case move, small carried lambda", 1e-6, 30.0, 1e-4, false, false},
      {"system refuses", 0.3, 0.05, 0.0, true, false},
  };
}

TEST(trust_region_structured_subproblem, solutions_equal_the_dense_ones) {
  long n = 12;
  std::mt19937_64 rng(3);
  std::normal_distribution<double> normal;
  n_array<double, 1> g(n);
  for (long i = 0; i < n; ++i) g(i) = normal(rng);
  trust_region_subproblem_solver solver;
  for (auto const& c : structured_cases()) {
    SCOPED_TRACE(c.name);
    auto h = diagonal_plus_low_rank(n, 4, c.diagonal, 17);
    n_array<double, 1> dense_step(n), step(n);
    trust_region_subproblem_safeguard dense_guard(g, c.radius, h), guard(g, c.radius, h);
    double dense_lambda = c.start_lambda, lambda = c.start_lambda;
    double dense_change = solver.solve(dense_guard, g, h, c.radius, dense_lambda, dense_step);
    eliminating_system system(h, c.refuse);
    double change = solver.solve(guard, g, h, c.radius, lambda, step, system);
    EXPECT_GT(system.factorizations, 0);
    EXPECT_NEAR(lambda, dense_lambda, 1e-10 * std::max(1.0, dense_lambda));
    for (long i = 0; i < n; ++i) EXPECT_NEAR(step(i), dense_step(i), 1e-10 * c.radius) << i;
    EXPECT_NEAR(change, dense_change, 1e-10 * std::fabs(dense_change));
    // What the safeguard learnt carries into a resolve at a smaller radius.
    EXPECT_NEAR(guard.lower(), dense_guard.lower(), 1e-10 * std::max(1.0, dense_guard.upper()));
    EXPECT_NEAR(guard.upper(), dense_guard.upper(), 1e-10 * std::max(1.0, dense_guard.upper()));
    if (c.through_system) {
      // Only the system's solves: the dense path never ran (it would leave
      // an indefiniteness bound of its own).
      EXPECT_EQ(guard.positive_definite_low(), trust_region_subproblem_safeguard(g, c.radius, h).positive_definite_low());
    }
    // Resolving at a quarter of the radius agrees too.
    double dense_again = solver.resolve(dense_guard, g, h, c.radius / 4, dense_lambda, dense_step);
    double again = solver.resolve(guard, g, h, c.radius / 4, lambda, step, system);
    EXPECT_NEAR(lambda, dense_lambda, 1e-10 * std::max(1.0, dense_lambda));
    EXPECT_NEAR(again, dense_again, 1e-10 * std::fabs(dense_again));
    for (long i = 0; i < n; ++i) EXPECT_NEAR(step(i), dense_step(i), 1e-10 * c.radius) << i;
  }
}

} // namespace
} // namespace telka::opttrs
