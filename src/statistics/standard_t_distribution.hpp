#pragma once

namespace telka::satd {

// The standard Student-t distribution with integer degrees of freedom,
// evaluated by Boost.Math with its default error policy: degrees of freedom
// <= 0, a NaN variate of the distribution function and a probability outside
// [0, 1] raise std::domain_error; the quantile at exactly 0 or 1 raises
// std::overflow_error.
class standard_t_distribution {
public:
  explicit standard_t_distribution(long dof) noexcept : dof_(dof) {}

  long dof() const noexcept { return dof_; }

  double pdf(double x) const;
  double cdf(double x) const;
  double ppf(double p) const;

private:
  long dof_;
};

} // namespace telka::satd
