/*
 * Forwards gamma functions to Boost.Math and evaluates a smooth absolute value with its first four
 * derivatives. The smoothing methods share the width s_ and depend on x only through x / s_; a
 * zero width would divide by zero, so each of them branches on it first.
 */
#include "numeric/special_function.hpp"

#include <cfloat>
#include <cmath>

#include <boost/math/special_functions/gamma.hpp>

namespace telka::numsf {

// Every Boost call is qualified: an unqualified tgamma would bind to the C
// library's, which returns infinity instead of raising.

double log_gamma_ratio(double a, double b) {
  double ratio = boost::math::tgamma_ratio(a, b);
  // For a = 1 and b = 200 the ratio is near 1e-373 and underflows, while the log-gamma difference
  // gives about -857.9.
  if (ratio < DBL_MIN) return boost::math::lgamma(a) - boost::math::lgamma(b);
  return std::log(ratio);
}

double gamma_ratio(double a, double b) { return boost::math::tgamma_ratio(a, b); }

double tgamma(double x) { return boost::math::tgamma(x); }

double tgamma(double a, double x) { return boost::math::tgamma(a, x); }

double smooth_abs_approximator::compute_value(double x) const {
  if (s_ == 0.0) return std::fabs(x);
  double u = x / s_;
  double value = s_ * (std::log1p(std::exp(u)) + std::log1p(std::exp(-u)));
  // With s_ = 1 and x = 800 one exponential overflows, the sum is infinite, and 800 is returned.
  if (!std::isfinite(value)) return std::fabs(x);
  return value;
}

double smooth_abs_approximator::compute_derivative1(double x) const {
  if (s_ == 0.0) return std::copysign(1.0, x);
  double u = x / s_;
  // Equals tanh(u / 2); an overflowing exponential only sends its term to 0, so the result stays
  // within -1 and 1.
  return 1.0 / (1.0 + std::exp(-u)) - 1.0 / (1.0 + std::exp(u));
}

double smooth_abs_approximator::compute_derivative2(double x) const {
  if (s_ == 0.0) return 0.0;
  double e = std::exp(x / s_);
  double d = 1.0 + e;
  return 2.0 * e / (d * d) / s_;
}

double smooth_abs_approximator::compute_derivative3(double x) const {
  if (s_ == 0.0) return 0.0;
  double e = std::exp(x / s_);
  double d = 1.0 + e;
  return 2.0 * e * (1.0 - e) / (d * d * d) / (s_ * s_);
}

double smooth_abs_approximator::compute_derivative4(double x) const {
  if (s_ == 0.0) return 0.0;
  double e = std::exp(x / s_);
  double d = 1.0 + e;
  return 2.0 * e * (e * e - 4.0 * e + 1.0) / (d * d * d * d) / (s_ * s_ * s_);
}

} // namespace telka::numsf
