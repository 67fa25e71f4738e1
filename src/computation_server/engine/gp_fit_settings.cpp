#include "computation_server/engine/gp_fit_settings.hpp"

#include <cfloat>

#include "n_array/type/scoped_array.hpp"

namespace telka::csven {

opttr::optimizer_options make_gp_optimizer_options() {
  opttr::optimizer_options options;
  options.relative_value_tolerance = 1e-4;
  options.target_gradient_tolerance = 1e-3;
  options.acceptable_gradient_tolerance = 0.01;
  options.rescale_hessian = true;
  options.trust_region_adjuster = {0.0, 0.25, 0.75, 0.25, 2.0, 10 * DBL_EPSILON};
  options.diagonal_threshold = DBL_EPSILON;
  return options;
}

n_array_view<double, 1> make_gp_start_point(scoped_allocator& scope, n_array_view<double const, 1> hyperparameter_vector,
                                            double default0, double default1) {
  auto start = allocate_scoped_array<double, 1>(scope, {2});
  bool given = hyperparameter_vector.extent() > 0;
  start(0) = given ? hyperparameter_vector(0) : default0;
  start(1) = given ? hyperparameter_vector(1) : default1;
  return start;
}

} // namespace telka::csven
