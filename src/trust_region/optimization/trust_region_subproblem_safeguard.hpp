#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::opttrs {

// Bounds on the shift lambda of the trust-region subproblem
// min g.s + 1/2 s^T H s subject to |s| <= radius: the solution's lambda lies
// in [lower, upper], and H + lambda I is known not to be positive definite
// for lambda <= positive_definite_low.
class trust_region_subproblem_safeguard {
public:
  trust_region_subproblem_safeguard(n_array_view<double const, 1> gradient, double radius,
                                    n_array_view<double const, 2, linb::symmetric_structure> hessian);
  // The same bounds from |g|_2, an upper bound of |H|_1 in its place (a
  // Hessian carried in a structure whose exact norm costs more than the
  // step) and the diagonal of H.
  trust_region_subproblem_safeguard(double gradient_norm, double radius, double hessian_norm_bound,
                                    n_array_view<double const, 1> hessian_diagonal);

  // Moves lambda into [lower, upper]; a lambda at or below
  // positive_definite_low becomes max(sqrt(lower * upper), 0.001 * upper).
  void safeguard(double& lambda) const;
  // After a solution p at lambda: lambda is an upper bound when the step is
  // inside the radius, a lower bound otherwise.
  void update_bounds(double lambda, double radius, double step_norm);
  // After the factorization of H + lambda I failed at the pivot following
  // the leading block factor (working matrix: the factorization's storage).
  void update_bounds(double lambda, n_array_view<double const, 2, linb::symmetric_structure> hessian,
                     n_array_subview<double const, 2> factor, n_array_subview<double const, 2> working);
  void update_positive_definite_adjustment_low(double value);
  // Re-bounds for a smaller radius; lambda (the last solution's) stays a
  // lower bound.
  void shrink_trust_region(double radius, double lambda);

  double gradient_norm() const noexcept { return gradient_norm_; }
  double hessian_norm() const noexcept { return hessian_norm_; }
  double lower() const noexcept { return lower_; }
  double upper() const noexcept { return upper_; }
  double positive_definite_low() const noexcept { return positive_definite_low_; }

private:
  double gradient_norm_; // |g|_2
  double hessian_norm_;  // |H|_1 of the full symmetric matrix
  double lower_;
  double upper_;
  double positive_definite_low_;
};

} // namespace telka::opttrs
