#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::satd {

// A weighted mixture of location-scale Student-t distributions that share
// one degrees-of-freedom value. Non-owning: column j of the 3 x k view holds
// (weight w_j, location mu_j, scale s_j) of component j, and the caller's
// data must outlive the mixture. Weights are expected to be non-negative and
// to sum to 1 and scales to be positive; the mixture verifies neither. A
// component of weight 0 is not evaluated, whatever its location and scale.
class t_distributions_composite {
public:
  t_distributions_composite(long dof, n_array_view<double const, 2> components) noexcept
      : dof_(dof), components_(components) {}

  // sum_j w_j t_pdf((x - mu_j) / s_j) / s_j, compensated, in column order;
  // 0 without components.
  double pdf(double x) const;

  // sum_j w_j t_cdf((x - mu_j) / s_j), compensated, in column order; 0
  // without components.
  double cdf(double x) const;

  // The x with cdf(x) = p within a relative residual of 1e-10 (1 + |p|): a
  // safeguarded Newton iteration from t_ppf(p) sum_j w_j s_j + sum_j w_j mu_j,
  // which one component returns at once. Raises the standard quantile's
  // exceptions (p = 0 or 1 overflows before any iteration) and
  // numslv::solver_undefined_error (cdf or pdf not finite),
  // solver_zero_derivative_error (pdf below 2^-52) or
  // solver_max_iterations_exceeded_error (after 10000 steps).
  double ppf(double p) const;

private:
  long dof_;
  n_array_view<double const, 2> components_;
};

} // namespace telka::satd
