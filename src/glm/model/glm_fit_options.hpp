#pragma once

#include <functional>

#include "n_array/type/n_array_view.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"

namespace telka::glmm {

// Trust-region options shared by the hyperparameter search and the inner
// weight fits; only the outer target gradient tolerance differs between
// regression (1e-4) and classification (0.1).
opttr::optimizer_options make_glm_optimizer_options(double target_gradient_tolerance);

struct glm_fit_options {
  // When set the fit does not search: the callable fills the hyperparameter
  // vector (already sized) and the model is evaluated once there.
  std::function<void(n_array_view<double, 1>)> hyperparameter_specifier;
  // Only tested for emptiness: set without a specifier, the fit fails.
  std::function<void()> reserved_provider;
  opttr::optimizer_options outer_optimizer = make_glm_optimizer_options(1e-4);
  opttr::optimizer_options inner_optimizer = make_glm_optimizer_options(1e-4);
};

} // namespace telka::glmm
