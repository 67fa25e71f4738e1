#pragma once

// Gamma-function wrappers over Boost.Math in double precision, and a smooth
// approximation of the absolute value. The gamma routines evaluate in
// extended precision with the library's default error policy and narrow to
// double: a result beyond the double range raises std::overflow_error, an
// argument outside the domain std::domain_error.
namespace telka::numsf {

// ln(Gamma(a) / Gamma(b)) for positive finite a and b. When the ratio
// underflows (0 or subnormal, as for a few hundred prediction points) the
// logarithm is the difference of the two log-gamma values, so the result
// stays finite.
double log_gamma_ratio(double a, double b);

// Gamma(a) / Gamma(b) for positive finite a and b.
double gamma_ratio(double a, double b);

// Gamma(x).
double tgamma(double x);

// The upper incomplete gamma function Gamma(a, x), not normalized.
double tgamma(double a, double x);

// s (ln(1 + e^u) + ln(1 + e^-u)) with u = x / s: smooth, above |x| everywhere
// (by 2 s ln 2 at 0), and |x| itself for s = 0 or where the smooth form is
// not finite. For very large |x| / s the second to fourth derivatives may be
// NaN.
class smooth_abs_approximator {
public:
  explicit smooth_abs_approximator(double s) noexcept : s_(s) {}

  double compute_value(double x) const;
  double compute_derivative1(double x) const;
  double compute_derivative2(double x) const;
  double compute_derivative3(double x) const;
  double compute_derivative4(double x) const;

private:
  double s_;
};

} // namespace telka::numsf
