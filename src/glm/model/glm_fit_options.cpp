#include "glm/model/glm_fit_options.hpp"

#include "base/math/floating_point.hpp"

namespace telka::glmm {

opttr::optimizer_options make_glm_optimizer_options(double target_gradient_tolerance) {
  opttr::optimizer_options options;
  options.relative_value_tolerance = 1e-4;
  options.target_gradient_tolerance = target_gradient_tolerance;
  options.acceptable_gradient_tolerance = 0.01;
  options.rescale_hessian = true;
  options.trust_region_adjuster.accept_ratio = 0.0;
  options.trust_region_adjuster.shrink_ratio = 0.25;
  options.trust_region_adjuster.expand_ratio = 0.75;
  options.trust_region_adjuster.shrink_factor = 0.25;
  options.trust_region_adjuster.expand_factor = 2.0;
  // Ten times, and once, the double epsilon 2^-52.
  options.trust_region_adjuster.give_up_tolerance = 2.220446049250313e-15;
  options.diagonal_threshold = basmt::machine_epsilon;
  return options;
}

} // namespace telka::glmm
