#include "trust_region/optimization/termination.hpp"

#include <cmath>

#include "optimization/algorithm/hessian_properties.hpp"

namespace telka::opttrm {

double compute_scaled_gradient_norminf(n_array_view<double const, 1> gradient, double diagonal_threshold,
                                       n_array_subview<double const, 1> hessian_diagonal) {
  double norm = 0.0;
  long n = gradient.extent(0);
  for (long i = 0; i < n; ++i) {
    double h = std::fabs(hessian_diagonal(i));
    double d = h >= diagonal_threshold ? std::sqrt(h) : 1.0;
    double scaled = std::fabs(gradient(i) / d);
    // A NaN entry makes the norm NaN, so that no tolerance test passes.
    if (scaled > norm || std::isnan(scaled)) norm = scaled;
    if (std::isnan(norm)) break;
  }
  return norm;
}

n_array_subview<double const, 1> diagonal_of(n_array_view<double const, 2, linb::symmetric_structure> hessian) {
  return {hessian.data(), hessian.rows(), hessian.rows() + 1};
}

void compute_termination_state(termination_state& state, termination_problem const& problem,
                               termination_options const& options) {
  state.scaled_gradient_norm =
      compute_scaled_gradient_norminf(problem.gradient, options.diagonal_threshold, diagonal_of(problem.hessian));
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
