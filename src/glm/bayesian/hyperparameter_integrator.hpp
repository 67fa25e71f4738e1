#pragma once

#include <cstdint>

#include "base/function/function_ref.hpp"
#include "glm/bayesian/lambda_posterior.hpp"
#include "glm/bayesian/recovery_rate_solver.hpp"
#include "n_array/type/n_array.hpp"
#include "numeric/quadrature/exp_sinh_integrator.hpp"

namespace telka::glblm2 {

struct hyperparameter_integrator_options {
  recovery_rate_solver_options solver;
  // Settings that no step of the fit reads.
  double reserved_tolerance = 0;
  std::int64_t reserved_max_iterations = 0;
  double reserved_ratio = 0;
  numqd::exp_sinh_integrator_options integrator;
};

struct hyperparameter_integrator_result {
  double normalizer = 0;                 // Z, the integral of the (scaled) posterior weight
  n_array_view<double, 1> moments;       // the moments averaged over the posterior of lambda
};

using moment_integrand = basf::function_ref<void(n_array_view<double, 1>, double)>;

// Averages a vector of moments given lambda over the posterior of lambda.
// The integration variable is t with recovery rate r(lambda) = 1 - exp(-t),
// t in [0, infinity), by the exp-sinh rule; at each node lambda solves
// r(lambda) = 1 - exp(-t).
class hyperparameter_integrator {
public:
  explicit hyperparameter_integrator(hyperparameter_integrator_options const& options) : options_(&options) {}
  explicit hyperparameter_integrator(hyperparameter_integrator_options&&) = delete; // the options must outlive it

  // result.moments (the integrand's count of values) receives the averages.
  void integrate(hyperparameter_integrator_result& result, moment_integrand integrand,
                 glbml::lambda_posterior_problem_descriptor const& problem) const;

private:
  hyperparameter_integrator_options const* options_;
};

} // namespace telka::glblm2
