#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::optb {

// H + shift I for a model Hessian H carried as structure (a diagonal plus a
// product of low rank): it is factored and solved without the dense
// matrix or its Cholesky factor.
class shifted_hessian_system {
public:
  virtual ~shifted_hessian_system() = default;
  // Factors H + shift I; false when that is not (or not found) positive
  // definite, and the caller then raises the shift.
  virtual bool factor(double shift) = 0;
  // b = (H + shift I)^-1 b with the last shift factored.
  virtual void solve(n_array_view<double, 1> b) const = 0;
};

} // namespace telka::optb
