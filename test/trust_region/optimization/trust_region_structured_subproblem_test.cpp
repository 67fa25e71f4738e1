#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "n_array/n_array.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "optimization/algorithm/structured_hessian.hpp"
#include "testing/dense_matrices.hpp"
#include "trust_region/optimization/trust_region_subproblem_solver.hpp"

namespace telka::opttrs {
namespace {

using symmetric = n_array<double, 2, linb::symmetric_structure>;

// A system that solves H + shift I by Gaussian elimination on the dense
// matrix (independent of the solver's Cholesky factors), counting its
// factorizations; it can be told to report every matrix, or every one at a
// shift up to a bound, as not positive definite.
class eliminating_system final : public optb::shifted_hessian_system {
public:
  eliminating_system(symmetric const& h, bool refuse, double refused_below = -INFINITY)
      : h_(&h), refuse_(refuse), refused_below_(refused_below) {}

  bool factor(double shift) override {
    ++factorizations;
    shift_ = shift;
    return !refuse_ && shift > refused_below_;
  }

  void solve(n_array_view<double, 1> b) const override {
    long n = b.extent(0);
    n_array<double, 2> a({n, n});
    for (long j = 0; j < n; ++j)
      for (long i = 0; i < n; ++i) a(i, j) = (i >= j ? (*h_)(i, j) : (*h_)(j, i)) + (i == j ? shift_ : 0.0);
    testkit::solve_by_elimination(std::move(a), b);
  }

  int factorizations = 0;

private:
  symmetric const* h_;
  bool refuse_;
  // Shifts at or below it are refused: H + shift I not positive definite.
  double refused_below_;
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

// A model whose dense matrix stays hidden from the solver: the structure's
// product and its system (elimination on the matrix) are all it sees.
struct hidden_model {
  symmetric const& h;
  eliminating_system system;
  n_array<double, 1> scale;
  n_array<double, 1> diagonal;
  double norm_bound;

  optb::structured_quadratic_approximation model(n_array<double, 1> const& g) {
    return {.x = scale.cview(),
            .value = 1.0,
            .scale = scale.cview(),
            .gradient = g.cview(),
            .hessian = &product,
            .scaled_diagonal = diagonal.cview(),
            .hessian_norm_bound = norm_bound,
            .shifted_system = &system};
  }

  struct dense_product final : optb::structured_hessian {
    symmetric const* h;
    void compute_diagonal(n_array_view<double, 1> d) const override {
      for (long i = 0; i < d.extent(0); ++i) d(i) = (*h)(i, i);
    }
    void multiply_scaled(n_array_view<double const, 1>, n_array_view<double const, 1> v,
                         n_array_view<double, 1> out) const override {
      long n = v.extent(0);
      for (long i = 0; i < n; ++i) {
        double sum = 0.0;
        for (long j = 0; j < n; ++j) sum += (i >= j ? (*h)(i, j) : (*h)(j, i)) * v(j);
        out(i) = sum;
      }
    }
    double bound_scaled_norm1(n_array_view<double const, 1>) const override { return 0.0; }
    std::unique_ptr<optb::shifted_hessian_system> make_scaled_shifted_system(
        n_array_view<double const, 1>) const override {
      return nullptr;
    }
    bool is_positive_semidefinite(double) const override { return true; }
  } product;
};

struct hidden_case {
  std::string name;
  double diagonal; // of diag(d) + V^T V, or the indefinite shift below
  bool indefinite; // H = diag(d) + V^T V - 1.5 I
  double radius;
  double start_lambda;
  // The norm bound over the exact |H|_1, as a structure's cheap bound is.
  double bound_factor;
};

// With the dense H hidden, the solution is the dense one where the dense
// iteration takes no null-vector move (interior at lambda 0, boundary
// steps); elsewhere it meets the same stop tests: a step at most 1.1 radius
// long that solves (H + lambda I) s = -g for lambda >= 0 with H + lambda I
// positive definite, interior only at lambda = 0 or within the radius
// tolerance.
std::vector<hidden_case> hidden_cases() {
  return {
      {"interior at lambda 0", 0.3, false, 100.0, 0.0, 1.0},
      {"boundary, lambda from 0", 0.3, false, 0.05, 0.0, 1.0},
      {"boundary, small radius", 0.3, false, 1e-4, 0.0, 1.0},
      {"boundary, loose norm bound", 0.3, false, 0.05, 0.0, 7.0},
      {"boundary, small radius, loose bound", 0.3, false, 1e-4, 0.0, 7.0},
      {"interior at a carried lambda", 0.3, false, 100.0, 0.5, 1.0},
      {"boundary from a carried lambda", 0.3, false, 0.05, 3.0, 3.0},
      {"little curvature, carried lambda", 1e-6, false, 30.0, 0.02, 1.0},
      {"indefinite: factorizations refused", 0.3, true, 0.05, 0.0, 2.0},
  };
}

TEST(trust_region_structured_subproblem, hidden_dense_matrix_meets_the_stop_tests) {
  long n = 12;
  std::mt19937_64 rng(5);
  std::normal_distribution<double> normal;
  n_array<double, 1> g(n);
  for (long i = 0; i < n; ++i) g(i) = normal(rng);
  trust_region_subproblem_solver solver;
  for (auto const& c : hidden_cases()) {
    SCOPED_TRACE(c.name);
    auto h = diagonal_plus_low_rank(n, 4, c.diagonal, 23);
    double refused_below = -INFINITY;
    if (c.indefinite) {
      for (long i = 0; i < n; ++i) h(i, i) -= 1.5;
      // The smallest eigenvalue of diag(d) + V^T V over 12 > 4 rows is d.
      refused_below = 1.5 - c.diagonal;
    }
    n_array<double, 1> dense_step(n), step(n);
    trust_region_subproblem_safeguard dense_guard(g, c.radius, h);
    double dense_lambda = c.start_lambda, lambda = c.start_lambda;
    double dense_change = solver.solve(dense_guard, g, h, c.radius, dense_lambda, dense_step);

    hidden_model hidden{h, eliminating_system(h, false, refused_below), n_array<double, 1>({n}, 1.0),
                        n_array<double, 1>(n), 0.0, {}};
    hidden.product.h = &h;
    for (long i = 0; i < n; ++i) hidden.diagonal(i) = h(i, i);
    hidden.norm_bound = c.bound_factor * lino::compute_norm1(h.cview());
    auto model = hidden.model(g);
    trust_region_subproblem_safeguard guard(lino::compute_norm2(g), c.radius, hidden.norm_bound,
                                            hidden.diagonal.cview());
    double change = solver.solve(guard, model, c.radius, lambda, step);
    EXPECT_GT(hidden.system.factorizations, 0);

    // The predicted change is the model's at the step, from the dense H.
    double exact = 0.0;
    for (long i = 0; i < n; ++i) {
      double hs = 0.0;
      for (long j = 0; j < n; ++j) hs += (i >= j ? h(i, j) : h(j, i)) * step(j);
      exact += g(i) * step(i) + 0.5 * step(i) * hs;
    }
    EXPECT_NEAR(change, exact, 1e-12 * std::fabs(exact));
    // (H + lambda I) s = -g at a lambda where H + lambda I is positive
    // definite.
    EXPECT_GE(lambda, 0.0);
    EXPECT_GT(lambda, refused_below);
    for (long i = 0; i < n; ++i) {
      double r = g(i) + lambda * step(i);
      for (long j = 0; j < n; ++j) r += (i >= j ? h(i, j) : h(j, i)) * step(j);
      EXPECT_NEAR(r, 0.0, 1e-10 * (1.0 + lino::compute_norm2(g))) << i;
    }
    double length = lino::compute_norm2(step);
    EXPECT_LE(length, 1.1 * c.radius);
    if (lambda > 0.0) {
      EXPECT_GE(length, 0.9 * c.radius);
    }
    // Within the subproblem's tolerance of the dense solution's change.
    EXPECT_LE(change, 0.0);
    EXPECT_NEAR(change, dense_change, 0.2 * std::fabs(dense_change));
    if (c.start_lambda == 0.0 && !c.indefinite && c.bound_factor == 1.0) {
      // No null-vector move on either side: the same solution.
      for (long i = 0; i < n; ++i) EXPECT_NEAR(step(i), dense_step(i), 1e-10 * c.radius) << i;
      EXPECT_NEAR(lambda, dense_lambda, 1e-10 * std::max(1.0, dense_lambda));
      EXPECT_NEAR(change, dense_change, 1e-10 * std::fabs(dense_change));
      // What the safeguard learnt carries into a resolve at a smaller
      // radius, and the resolve at a quarter of the radius agrees too.
      EXPECT_NEAR(guard.lower(), dense_guard.lower(), 1e-10 * std::max(1.0, dense_guard.upper()));
      EXPECT_NEAR(guard.upper(), dense_guard.upper(), 1e-10 * std::max(1.0, dense_guard.upper()));
      double dense_again = solver.resolve(dense_guard, g, h, c.radius / 4, dense_lambda, dense_step);
      double again = solver.resolve(guard, model, c.radius / 4, lambda, step);
      EXPECT_NEAR(lambda, dense_lambda, 1e-10 * std::max(1.0, dense_lambda));
      EXPECT_NEAR(again, dense_again, 1e-10 * std::fabs(dense_again));
      for (long i = 0; i < n; ++i) EXPECT_NEAR(step(i), dense_step(i), 1e-10 * c.radius) << i;
    }
  }
}

TEST(trust_region_structured_subproblem, hidden_dense_matrix_refused_everywhere_stalls) {
  long n = 6;
  auto h = diagonal_plus_low_rank(n, 2, 0.3, 29);
  n_array<double, 1> g({n}, 1.0);
  hidden_model hidden{h, eliminating_system(h, true), n_array<double, 1>({n}, 1.0), n_array<double, 1>(n), 0.0, {}};
  hidden.product.h = &h;
  for (long i = 0; i < n; ++i) hidden.diagonal(i) = h(i, i);
  hidden.norm_bound = lino::compute_norm1(h.cview());
  auto model = hidden.model(g);
  trust_region_subproblem_safeguard guard(lino::compute_norm2(g), 0.1, hidden.norm_bound, hidden.diagonal.cview());
  double lambda = 0.0;
  n_array<double, 1> step(n);
  trust_region_subproblem_solver solver;
  // A structure that never factors ends the iteration, not the process.
  EXPECT_THROW(solver.solve(guard, model, 0.1, lambda, step), optb::optimizer_subproblem_error);
  EXPECT_LE(hidden.system.factorizations, 200);
}

} // namespace
} // namespace telka::opttrs
