#pragma once

#include "n_array/type/n_array.hpp"

namespace telka::glblm2 {

// The recovery rate r(lambda) = (1/p) sum_j s_j^2 / (s_j^2 + lambda^2), the
// average shrinkage factor of ridge regression with singular values s, and
// its first two derivatives, as the Halley solver asks for them. A zero
// singular value makes the derivatives NaN (undefined) at every lambda.
class recovery_rate_objective {
public:
  explicit recovery_rate_objective(n_array_view<double const, 1> s) : s_(s) {}

  bool compute_value(double lambda, double& value) const;
  bool compute_derivatives(double lambda, double& d1, double& d2) const;

private:
  n_array_view<double const, 1> s_;
};

} // namespace telka::glblm2
