/*
 * Supplies the optimizer settings and the two-entry start point from which a Gaussian-process fit
 * begins its search.
 */
#include "computation_server/engine/gp_fit_settings.hpp"

#include "base/math/floating_point.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::csven {

opttr::optimizer_options make_gp_optimizer_options() {
  return {
      .relative_value_tolerance = 1e-4,
      .target_gradient_tolerance = 1e-3,
      .acceptable_gradient_tolerance = 0.01,
      .rescale_hessian = true,
      .trust_region_adjuster = opttrs::standard_trust_region_adjuster_options,
      .diagonal_threshold = basmt::machine_epsilon,
  };
}

n_array_view<double, 1> make_gp_start_point(scoped_allocator& scope, n_array_view<double const, 1> hyperparameter_vector,
                                            double default0, double default1) {
  // The values are copied into the scope, so the search can overwrite them without touching the
  // request; the returned view is valid only as long as the scope's memory.
  auto start = allocate_scoped_array<double, 1>(scope, {2});
  bool given = hyperparameter_vector.extent() > 0;
  start(0) = given ? hyperparameter_vector(0) : default0;
  start(1) = given ? hyperparameter_vector(1) : default1;
  return start;
}

} // namespace telka::csven
