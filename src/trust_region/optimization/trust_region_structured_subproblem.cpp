// The Moré–Sorensen iteration of the subproblem solver with the linear
// algebra of H + lambda I handed to an objective's shifted system. What the
// iteration takes from the Cholesky factor L of H + lambda I is, besides the
// solution p = -(H + lambda I)^-1 g, only |L^-1 g|^2 = -g.p (not used in the
// steps below) and |L^-1 p|^2 = p^T (H + lambda I)^-1 p for the Newton
// update of lambda; both are exact through solves. The approximate null
// vector of the hard case is the exception: it is built from L itself.
//
// With the dense H beside the system, where the step lies inside the region:
// - at lambda > 0 the null vector may enter the step: it is taken from the
//   dense Cholesky factor at that lambda, formed for this one decision;
// - at lambda = 0 the step is p whatever the null vector (it is added only
//   when tau^2 z^T H z <= 0, impossible for the tau != 0 of an interior p and
//   a positive definite H); the dense path would raise the safeguard's
//   indefiniteness bound to -z^T H z, a negative value, where the bound only
//   acts once positive (lambda is kept at or above max(that bound, 0), and
//   the bound itself is the next lambda only for p = 0, which is interior
//   and at lambda = 0 final). So the bound is left as it is.
// The system's factorization failing (H + lambda I not found positive
// definite), or the dense one at that decision, sends the whole solution to
// the dense path, which then raises lambda through its partial factors.
//
// Without the dense H (a Hessian carried as structure alone) there is no
// factor to take a null vector from: a step inside the region at lambda > 0
// is kept when it is within the radius tolerance of the boundary (what the
// dense iteration keeps when the move along the null vector costs too much)
// and otherwise lambda takes its Newton update towards the interior
// solution; a failed factorization at lambda tells the safeguard that
// H + lambda I is not positive definite, which raises lambda. The step then
// differs from the dense one within the subproblem's tolerances (the same
// two stop tests hold for it).
#include <cmath>

#include "base/math/floating_point.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "optimization/algorithm/quadratic_model.hpp"
#include "trust_region/optimization/trust_region_subproblem_solver.hpp"

namespace telka::opttrs {

namespace {

using symmetric_view = n_array_view<double const, 2, linb::symmetric_structure>;

constexpr double relative_radius_tolerance = 0.1;
// The dense path's bound on factorizations within one solution.
constexpr int max_factorizations = 200;

enum class structured_outcome { solved, dense_path };

// dense: the dense H beside the system, or null.
structured_outcome solve_through_system(trust_region_subproblem_safeguard& safeguard,
                                        n_array_view<double const, 1> gradient, symmetric_view const* dense,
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
      if (dense != nullptr) return structured_outcome::dense_path;
      safeguard.update_positive_definite_adjustment_low(lambda);
      continue;
    }
    p.view().assign(-gradient);
    system.solve(p.view());
    double p_norm = lino::compute_norm2(p);
    step.assign(p);
    safeguard.update_bounds(lambda, radius, p_norm);
    if (radius > p_norm) {
      if (lambda == 0.0) return structured_outcome::solved;
      if (dense != nullptr) {
        // The null vector comes from the dense factor at this lambda alone.
        auto verdict = apply_dense_boundary_move(safeguard, *dense, radius, lambda, p.cview(),
                                                 -lino::dot(gradient, p), step);
        if (!verdict) return structured_outcome::dense_path;
        if (*verdict == boundary_move_verdict::finished) return structured_outcome::solved;
      } else if (relative_radius_tolerance * radius >= radius - p_norm) {
        return structured_outcome::solved;
      }
    } else if (relative_radius_tolerance * radius >= std::fabs(radius - p_norm)) {
      return structured_outcome::solved;
    }
    // A zero step (g = 0) takes the safeguard's indefiniteness bound as the
    // next lambda, which this path does not keep; without the dense H, the
    // zero step is the solution (H + lambda I was factored).
    if (p_norm == 0.0) return dense != nullptr ? structured_outcome::dense_path : structured_outcome::solved;
    // Newton update on 1/|p(lambda)| = 1/radius with |L^-1 p|^2 from a solve.
    q.view().assign(p);
    system.solve(q.view());
    double q_norm2 = lino::dot(p, q);
    double next = lambda + p_norm * p_norm / q_norm2 * (p_norm - radius) / radius;
    safeguard.safeguard(next);
    if (!(std::fabs(next - lambda) >= basmt::machine_epsilon)) {
      if (is_semidefinite_interior_shift(safeguard, radius, lambda, p_norm)) {
        lambda = 0.0;
        return structured_outcome::solved;
      }
      throw optb::optimizer_subproblem_error();
    }
    lambda = next;
  }
}

} // namespace

double trust_region_subproblem_solver::solve(trust_region_subproblem_safeguard& safeguard,
                                             n_array_view<double const, 1> gradient, symmetric_view hessian,
                                             double radius, double& lambda, n_array_view<double, 1> step,
                                             optb::shifted_hessian_system& system) const {
  trust_region_subproblem_safeguard start_safeguard = safeguard;
  double start_lambda = lambda;
  if (solve_through_system(safeguard, gradient, &hessian, radius, lambda, step, system) ==
      structured_outcome::dense_path) {
    safeguard = start_safeguard;
    lambda = start_lambda;
    return solve(safeguard, gradient, hessian, radius, lambda, step);
  }
  return opta::compute_expected_step_delta(gradient, hessian, step);
}

double trust_region_subproblem_solver::resolve(trust_region_subproblem_safeguard& safeguard,
                                               n_array_view<double const, 1> gradient, symmetric_view hessian,
                                               double radius, double& lambda, n_array_view<double, 1> step,
                                               optb::shifted_hessian_system& system) const {
  safeguard.shrink_trust_region(radius, lambda);
  return solve(safeguard, gradient, hessian, radius, lambda, step, system);
}

double trust_region_subproblem_solver::solve(trust_region_subproblem_safeguard& safeguard,
                                             optb::structured_quadratic_approximation const& model, double radius,
                                             double& lambda, n_array_view<double, 1> step) const {
  solve_through_system(safeguard, model.gradient, nullptr, radius, lambda, step, *model.shifted_system);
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
