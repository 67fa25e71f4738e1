#pragma once

#include <cstdint>

#include "n_array/type/n_array.hpp"

// The posterior weight of the ridge strength lambda of Bayesian linear
// regression, up to a constant factor, in log form.
namespace telka::glbml {

struct lambda_posterior_problem_descriptor {
  std::int64_t n = 0;               // samples
  n_array_view<double const, 1> s;  // the p singular values of X
  n_array_view<double const, 1> z;  // U^T (X y)
  double yy = 0;                    // y^T y
};

struct lambda_posterior_computation_result {
  double log_det = 0;           // L_det = p log(lambda) - (1/2) sum_j log(s_j^2 + lambda^2)
  double log_residual_ratio = 0;  // L_res = log(g) - log(f), the ridge residual over the least-squares one
  double log_posterior = 0;     // L = L_det - (n/2) L_res
  double log_posterior_per_rate = 0;  // L - log(r)
};

// L at lambda, with r the recovery rate at lambda. With
// f = 1 - sum_j z_j^2 / yy / s_j^2 and g = 1 - sum_j z_j^2 / yy / (s_j^2 + lambda^2),
// g yy is the ridge residual and f yy its value at lambda = 0.
void compute_lambda_posterior(lambda_posterior_computation_result& result,
                              lambda_posterior_problem_descriptor const& problem, double lambda, double r);

} // namespace telka::glbml
