/*
 * Builds trust-region settings in which the caller chooses just the target gradient tolerance,
 * while the value tolerance, acceptable gradient tolerance, Hessian rescaling, radius adjustment
 * and diagonal threshold stay fixed.
 */
#include "glm/model/glm_fit_options.hpp"

#include "base/math/floating_point.hpp"
#include "trust_region/optimization/trust_region_adjuster.hpp"

namespace telka::glmm {

opttr::optimizer_options make_glm_optimizer_options(double target_gradient_tolerance) {
  return {
      .relative_value_tolerance = 1e-4,
      .target_gradient_tolerance = target_gradient_tolerance,
      .acceptable_gradient_tolerance = 0.01,
      .rescale_hessian = true,
      .trust_region_adjuster = opttrs::standard_trust_region_adjuster_options,
      .diagonal_threshold = basmt::machine_epsilon,
  };
}

} // namespace telka::glmm
