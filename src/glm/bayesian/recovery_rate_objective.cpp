/*
 * Evaluates the mean ridge shrinkage and its lambda derivatives through the ratio lambda / s_j;
 * false means a non-finite result, as for an empty s (0 / 0).
 */
#include "glm/bayesian/recovery_rate_objective.hpp"

#include <cmath>

namespace telka::glblm2 {

bool recovery_rate_objective::compute_value(double lambda, double& value) const {
  long p = s_.extent();
  double sum = 0.0;
  for (long j = 0; j < p; ++j) {
    double c = lambda / s_(j);
    sum += 1.0 / (c * c + 1.0);
  }
  value = sum / static_cast<double>(p);
  return std::isfinite(value);
}

bool recovery_rate_objective::compute_derivatives(double lambda, double& d1, double& d2) const {
  long p = s_.extent();
  double sum1 = 0.0;
  double sum2 = 0.0;
  for (long j = 0; j < p; ++j) {
    double s = s_(j);
    double c = lambda / s;
    double b = c * c + 1.0;
    // With s = 2 and lambda = 2, c = 1 and b = 2, so the terms are -0.25 and 0.25 - 0.125 = 0.125.
    sum1 += -2.0 * c / s / (b * b);
    sum2 += 8.0 * c * c / (s * s) / (b * b * b) - 2.0 / (s * s) / (b * b);
  }
  d1 = sum1 / static_cast<double>(p);
  d2 = sum2 / static_cast<double>(p);
  return std::isfinite(d1) && std::isfinite(d2);
}

} // namespace telka::glblm2
