#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::optb {

// H + shift I for a model Hessian H that has a cheaper form than its dense
// matrix (a diagonal plus a product of low rank): it is factored and solved
// without the dense Cholesky factor. The dense matrix stays the reference;
// this only changes how the linear algebra is done.
class shifted_hessian_system {
public:
  virtual ~shifted_hessian_system() = default;
  // Factors H + shift I; false when that is not (or not found) positive
  // definite, and the caller then takes the dense factorization.
  virtual bool factor(double shift) = 0;
  // b = (H + shift I)^-1 b with the last shift factored.
  virtual void solve(n_array_view<double, 1> b) const = 0;
};

} // namespace telka::optb
