/*
 * Decides whether a constrained minimization may stop, running the cheap tests first. Constraint
 * conditions are checked at the acceptable and then the target tolerance, and the scaled
 * Lagrangian gradient norm is compared with its own pair of tolerances. Only a point that passes
 * the acceptable tests pays for the eigenvalue test of the Hessian on the null space of the active
 * gradients, which can still withdraw both verdicts.
 */
#include "optimization/constrained/termination.hpp"

#include <cfloat>
#include <cmath>

#include "base/memory/scoped_allocator.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/subspace_basis.hpp"
#include "n_array/type/scoped_array.hpp"
#include "optimization/algorithm/hessian_properties.hpp"

namespace telka::optctm {

bool check_constraint_termination_conditions(std::int64_t& violating_index,
                                             n_array_view<double const, 1> constraint_values,
                                             n_array_view<double const, 1> upper_bounds,
                                             n_array_view<double const, 1> multipliers,
                                             n_array_view<std::int64_t const, 1> active, double tolerance) {
  violating_index = -1;
  long mu = upper_bounds.extent(0);
  for (long k = 0; k < active.extent(0); ++k) {
    std::int64_t j = active(k);
    // The multiplier's sign picks the bound: positive means the lower bound 0, anything else the
    // upper bound, which only the first mu constraints have. With tolerance 1e-6, c = 1e-7 and a
    // positive multiplier it is at its bound; a negative multiplier on j >= mu fails. This is
    // one-sided, as a value beyond the bound is left to the next loop.
    bool at_bound = multipliers(k) > 0.0 ? constraint_values(j) <= tolerance
                                         : j < mu && upper_bounds(j) - constraint_values(j) <= tolerance;
    if (!at_bound) {
      violating_index = j;
      return false;
    }
  }
  for (long j = 0; j < constraint_values.extent(0); ++j) {
    // Written as a positive condition so that a NaN constraint value makes it false and fails the
    // test.
    bool within = constraint_values(j) >= -tolerance && (j >= mu || constraint_values(j) <= upper_bounds(j) + tolerance);
    if (!within) {
      violating_index = j;
      return false;
    }
  }
  return true;
}

bool is_subspace_hessian_positive_semidefinite(double& smallest_eigenvalue,
                                               n_array_view<double const, 2, linb::symmetric_structure> hessian,
                                               n_array_view<std::int64_t const, 1> active,
                                               n_array_view<double const, 2> constraint_gradients, double tolerance) {
  long n = hessian.rows();
  long k = active.extent(0);
  smallest_eigenvalue = DBL_MAX;
  // With n independent active gradients the null space holds only zero, so no curvature is left to
  // test. Beyond this point k must be below n, since Z gets n - k columns.
  if (k == n) return true;
  auto scope = make_scoped_allocator();
  // Without active constraints the null space is the whole space, so the Hessian is used as it is.
  n_array_view<double const, 2, linb::symmetric_structure> reduced = hessian;
  if (k > 0) {
    auto a = allocate_scoped_array<double, 2>(scope, {n, k});
    // The active columns need not be adjacent in the n x m array, so they are gathered into an n x
    // k matrix of their own.
    for (long i = 0; i < k; ++i) a.column(i).assign(constraint_gradients.column(active(i)));
    auto z = allocate_scoped_array<double, 2>(scope, {n, n - k});
    linbs::compute_inplace_nullspace_basis(z, a);
    auto s = allocate_scoped_array<double, 2>(scope, {n - k, n - k}).as<linb::symmetric_structure>();
    linbs::compute_subspace_hessian(s, hessian, z);
    reduced = s;
  }
  auto eigen = lind::compute_eigen_decomposition(scope, reduced);
  // A failed decomposition counts as not semidefinite; NaN tells it apart from a computed negative
  // eigenvalue.
  if (!eigen) {
    smallest_eigenvalue = std::numeric_limits<double>::quiet_NaN();
    return false;
  }
  if (eigen->first.extent(0) > 0) smallest_eigenvalue = eigen->first(0);
  return smallest_eigenvalue >= -tolerance;
}

void compute_termination_state(termination_state& state, termination_problem_descriptor const& problem,
                               termination_options const& options) {
  std::int64_t violating = -1;
  state.reached_acceptable_constraint_conditions =
      check_constraint_termination_conditions(violating, problem.constraint_values, problem.upper_bounds,
                                              problem.multipliers, problem.active,
                                              options.acceptable_constraint_tolerance);
  // The target test runs only once the acceptable one has passed.
  state.reached_target_constraint_conditions =
      state.reached_acceptable_constraint_conditions &&
      check_constraint_termination_conditions(violating, problem.constraint_values, problem.upper_bounds,
                                              problem.multipliers, problem.active,
                                              options.target_constraint_tolerance);
  auto g = problem.lagrangian_gradient;
  auto l = problem.lagrangian_hessian;
  double norm = opta::compute_scaled_gradient_norminf(g, options.diagonal_threshold, opta::diagonal_of(l));
  state.scaled_gradient_norm = norm;
  // The state may come from an earlier test; an empty result means that the eigenvalue test was
  // not run for this point.
  state.subspace_hessian_test.reset();
  if (state.reached_acceptable_constraint_conditions && norm < options.acceptable_gradient_tolerance) {
    state.acceptable = true;
    state.target = state.reached_target_constraint_conditions && norm < options.target_gradient_tolerance;
    double smallest = 0.0;
    bool passed = is_subspace_hessian_positive_semidefinite(smallest, l, problem.active, problem.constraint_gradients,
                                                            options.diagonal_threshold);
    // The result is kept even on failure, so the caller can read the eigenvalue. With a threshold
    // of 1e-6, a smallest eigenvalue of -1e-3 clears both verdicts, while -1e-8 leaves them
    // standing.
    state.subspace_hessian_test = subspace_hessian_test_result{passed, smallest};
    if (!passed) {
      state.acceptable = false;
      state.target = false;
    }
  } else {
    state.acceptable = false;
    state.target = state.reached_target_constraint_conditions && norm < options.target_gradient_tolerance;
  }
}

} // namespace telka::optctm
