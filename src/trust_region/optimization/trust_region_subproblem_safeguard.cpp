#include "trust_region/optimization/trust_region_subproblem_safeguard.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "n_array/expression/reduction.hpp"
#include "optimization/algorithm/quadratic_model.hpp"

namespace telka::opttrs {

trust_region_subproblem_safeguard::trust_region_subproblem_safeguard(
    n_array_view<double const, 1> gradient, double radius,
    n_array_view<double const, 2, linb::symmetric_structure> hessian)
    : gradient_norm_(lino::compute_norm2(gradient)), hessian_norm_(lino::compute_norm1(hessian)) {
  long n = std::min(hessian.rows(), hessian.columns());
  double low = -DBL_MAX;
  // A positive definite matrix has a positive diagonal, so no shift up to the largest -H(i, i) can
  // do: the diagonal (3, -2) gives 2.
  for (long i = 0; i < n; ++i) low = std::max(low, -hessian(i, i));
  positive_definite_low_ = low;
  // With |g| = 10, radius 2, |H| = 3 and that 2, the interval is [2, 8].
  upper_ = gradient_norm_ / radius + hessian_norm_;
  lower_ = std::max(gradient_norm_ / radius - hessian_norm_, std::max(positive_definite_low_, 0.0));
}

// An overestimated norm only widens the interval, so it still holds the solution.
trust_region_subproblem_safeguard::trust_region_subproblem_safeguard(double gradient_norm, double radius,
                                                                     double hessian_norm_bound,
                                                                     n_array_view<double const, 1> hessian_diagonal)
    : gradient_norm_(gradient_norm), hessian_norm_(hessian_norm_bound) {
  long n = hessian_diagonal.extent(0);
  double low = -DBL_MAX;
  for (long i = 0; i < n; ++i) low = std::max(low, -hessian_diagonal(i));
  positive_definite_low_ = low;
  upper_ = gradient_norm_ / radius + hessian_norm_;
  lower_ = std::max(gradient_norm_ / radius - hessian_norm_, std::max(positive_definite_low_, 0.0));
}

void trust_region_subproblem_safeguard::safeguard(double& lambda) const {
  lambda = std::max(lambda, lower_);
  lambda = std::min(lambda, upper_);
  // With both lower bounds at 2 and upper 8, a lambda of 1 is first clamped to 2, then becomes
  // max(4, 0.008) = 4.
  if (lambda <= positive_definite_low_) lambda = std::max(std::sqrt(lower_ * upper_), 0.001 * upper_);
}

void trust_region_subproblem_safeguard::update_bounds(double lambda, double radius, double step_norm) {
  if (radius > step_norm) upper_ = std::min(upper_, lambda);
  else lower_ = std::max(lower_, lambda);
}

void trust_region_subproblem_safeguard::update_bounds(
    double lambda, n_array_view<double const, 2, linb::symmetric_structure> hessian,
    n_array_subview<double const, 2> factor, n_array_subview<double const, 2> working) {
  update_positive_definite_adjustment_low(
      opta::bound_lower_positive_definite_adjustment(lambda, hessian, factor, working));
}

void trust_region_subproblem_safeguard::update_positive_definite_adjustment_low(double value) {
  positive_definite_low_ = std::max(positive_definite_low_, value);
  lower_ = std::max(lower_, positive_definite_low_);
}

// positive_definite_low_ is kept, as it depends on H and not on the radius.
void trust_region_subproblem_safeguard::shrink_trust_region(double radius, double lambda) {
  double a = gradient_norm_ / radius;
  upper_ = hessian_norm_ + a;
  lower_ = std::max(a - hessian_norm_, lambda);
}

} // namespace telka::opttrs
