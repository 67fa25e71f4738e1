#include "trust_region/optimization/termination.hpp"

#include <cmath>

#include "optimization/algorithm/hessian_properties.hpp"

namespace telka::opttrm {

void compute_termination_state(termination_state& state, termination_problem const& problem,
                               termination_options const& options) {
  state.scaled_gradient_norm = opta::compute_scaled_gradient_norminf(problem.gradient, options.diagonal_threshold,
                                                                     opta::diagonal_of(problem.hessian));
  state.acceptable = state.scaled_gradient_norm < options.acceptable_gradient_tolerance;
  state.target = state.scaled_gradient_norm < options.target_gradient_tolerance;
  if (state.acceptable) {
    // Semidefinite up to rounding: along a direction whose curvature lies
    // below the rounding of the Hessian (two equal features at a ridge
    // penalty near 0; a feature on in both class rows of a softmax, whose
    // common shift only that penalty curves) the minimum is flat, not a
    // saddle.
    bool passed = opta::is_positive_semidefinite_to_rounding(problem.hessian, options.diagonal_threshold,
                                                             problem.hessian_summands);
    state.hessian_status = passed ? hessian_test_status::passed : hessian_test_status::failed;
    if (!passed) {
      state.acceptable = false;
      state.target = false;
    }
  }
}

} // namespace telka::opttrm
