#pragma once

#include <cstdint>

#include "base/memory/scoped_allocator.hpp"
#include "glm/bayesian/fit_problem_descriptor.hpp"
#include "glm/bayesian/hyperparameter_integrator.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::glblm2 {

struct mean_model_options {
  hyperparameter_integrator_options integrator;
};

// The posterior of w with lambda integrated out, in the caller's storage.
struct mean_model {
  n_array_view<double, 1> posterior_mean;                                // p
  double noise_variance = 0;                                             // the posterior mean of the noise variance
  n_array_view<double, 2, linb::symmetric_structure> covariance_matrix;  // p x p, lower triangle written
};

// The model's arrays for p features from the scope.
void setup_mean_model(mean_model& model, scoped_allocator& scope, std::int64_t p);

class mean_model_descriptor {
public:
  explicit mean_model_descriptor(mean_model_options const& options) : options_(&options) {}
  explicit mean_model_descriptor(mean_model_options&&) = delete; // the options must outlive it

  // The posterior mean and covariance of w and the posterior mean of the
  // noise variance, each averaged over the posterior of lambda. A zero
  // singular value throws dependent_features_error; solver and integration
  // failures pass through.
  void fit(mean_model& model, fit_problem_descriptor const& problem) const;

private:
  mean_model_options const* options_;
};

} // namespace telka::glblm2
