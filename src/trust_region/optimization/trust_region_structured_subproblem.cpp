// The Moré–Sorensen iteration of the subproblem solver for a Hessian
// carried as structure, with the linear algebra of H + lambda I handed to
// the structure's shifted system. What the iteration takes from the
// Cholesky factor L of H + lambda I is, besides the solution
// p = -(H + lambda I)^-1 g, only |L^-1 g|^2 = -g.p (not used in the steps
// below) and |L^-1 p|^2 = p^T (H + lambda I)^-1 p for the Newton update of
// lambda; both are exact through solves. The approximate null vector of the
// hard case is the exception: it is built from L itself, and there is no
// factor to take it from. So a step inside the region at lambda > 0 is kept
// when it is within the radius tolerance of the boundary (what the dense
// iteration keeps when the move along the null vector costs too much) and
// otherwise lambda takes its Newton update towards the interior solution; a
// failed factorization at lambda tells the safeguard that H + lambda I is
// not positive definite, which raises lambda. The step then differs from
// the dense one within the subproblem's tolerances (the same two stop tests
// hold for it).
#include <cmath>

#include "base/math/floating_point.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "trust_region/optimization/trust_region_subproblem_solver.hpp"

namespace telka::opttrs {

namespace {

constexpr double relative_radius_tolerance = 0.1;
// The dense iteration's bound on factorizations within one solution.
constexpr int max_factorizations = 200;

// Writes the step and updates lambda.
void solve_through_system(trust_region_subproblem_safeguard& safeguard, n_array_view<double const, 1> gradient,
                          double radius, double& lambda, n_array_view<double, 1> step,
                          optb::shifted_hessian_system& system) {
  long n = gradient.extent(0);
  auto scope = make_scoped_allocator();
  n_array<double, 1> p(n, &scope);
  n_array<double, 1> q(n, &scope);
  for (int factorizations = 0;; ++factorizations) {
    if (factorizations == max_factorizations) throw optb::optimizer_subproblem_error();
    safeguard.safeguard(lambda);
    if (!system.factor(lambda)) {
      safeguard.update_positive_definite_adjustment_low(lambda);
      continue;
    }
    p.view().assign(-gradient);
    system.solve(p.view());
    double p_norm = lino::compute_norm2(p);
    step.assign(p);
    safeguard.update_bounds(lambda, radius, p_norm);
    if (radius > p_norm) {
      if (lambda == 0.0 || relative_radius_tolerance * radius >= radius - p_norm) return;
    } else if (relative_radius_tolerance * radius >= std::fabs(radius - p_norm)) {
      return;
    }
    // A zero step (g = 0) with H + lambda I factored is the solution.
    if (p_norm == 0.0) return;
    // Newton update on 1/|p(lambda)| = 1/radius with |L^-1 p|^2 from a solve.
    q.view().assign(p);
    system.solve(q.view());
    double q_norm2 = lino::dot(p, q);
    double next = lambda + p_norm * p_norm / q_norm2 * (p_norm - radius) / radius;
    safeguard.safeguard(next);
    if (!(std::fabs(next - lambda) >= basmt::machine_epsilon)) {
      if (is_semidefinite_interior_shift(safeguard, radius, lambda, p_norm)) {
        lambda = 0.0;
        return;
      }
      throw optb::optimizer_subproblem_error();
    }
    lambda = next;
  }
}

} // namespace

double trust_region_subproblem_solver::solve(trust_region_subproblem_safeguard& safeguard,
                                             optb::structured_quadratic_approximation const& model, double radius,
                                             double& lambda, n_array_view<double, 1> step) const {
  solve_through_system(safeguard, model.gradient, radius, lambda, step, *model.shifted_system);
  return compute_structured_step_delta(model, step);
}

double trust_region_subproblem_solver::resolve(trust_region_subproblem_safeguard& safeguard,
                                               optb::structured_quadratic_approximation const& model,
                                               double radius, double& lambda, n_array_view<double, 1> step) const {
  safeguard.shrink_trust_region(radius, lambda);
  return solve(safeguard, model, radius, lambda, step);
}

double compute_structured_step_delta(optb::structured_quadratic_approximation const& model,
                                     n_array_view<double const, 1> step) {
  long n = step.extent(0);
  if (n == 0) return 0.0;
  auto scope = make_scoped_allocator();
  n_array<double, 1> hs(n, &scope);
  model.hessian->multiply_scaled(model.scale, step, hs.view());
  double linear = lino::stable_dot(model.gradient, step);
  double quadratic = lino::stable_dot(step, hs);
  return linear + 0.5 * quadratic;
}

} // namespace telka::opttrs
