/*
 * Evaluates the log weight of one lambda from the singular values and z, at a cost linear in p. A
 * determinant term and a residual term are built separately, then joined with the factor n/2. The
 * rate r enters only the last result.
 */
#include "glm/bayesian/lambda_posterior.hpp"

#include <cmath>

namespace telka::glbml {

void compute_lambda_posterior(lambda_posterior_computation_result& result,
                              lambda_posterior_problem_descriptor const& problem, double lambda, double r) {
  auto const& s = problem.s;
  auto const& z = problem.z;
  long p = s.extent();
  double q = lambda * lambda;
  double log_sum = 0.0;
  for (long j = 0; j < p; ++j) log_sum += std::log(s(j) * s(j) + q);
  result.log_det = static_cast<double>(p) * std::log(lambda) - 0.5 * log_sum;
  if (p >= 1) {
    double least_squares = 0.0;
    double ridge = 0.0;
    // Dividing by s(j)^2 needs nonzero singular values, which mean_model_descriptor::fit checks
    // beforehand.
    for (long j = 0; j < p; ++j) least_squares += z(j) * z(j) / problem.yy / (s(j) * s(j));
    for (long j = 0; j < p; ++j) ridge += z(j) * z(j) / problem.yy / (s(j) * s(j) + q);
    double f = 1.0 - least_squares;
    double g = 1.0 - ridge;
    result.log_residual_ratio = std::log(g) - std::log(f);
  } else {
    result.log_residual_ratio = 0.0;
  }
  // For p = 1, s = z = lambda = 1, yy = 2, n = 4: f = 0.5, g = 0.75, giving -0.347 - 2 * 0.405 =
  // -1.157.
  result.log_posterior = result.log_det - static_cast<double>(problem.n) / 2.0 * result.log_residual_ratio;
  result.log_posterior_per_rate = result.log_posterior - std::log(r);
}

} // namespace telka::glbml
