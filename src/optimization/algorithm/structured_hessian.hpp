#pragma once

#include <memory>

#include "n_array/type/n_array_view.hpp"
#include "optimization/algorithm/shifted_hessian_system.hpp"

namespace telka::optb {

// A Hessian H of n variables carried in a form of its own (a diagonal plus
// a product of low rank, say) instead of the dense n x n matrix, for
// objectives whose dense Hessian costs far more than its structure. It
// answers what the trust-region optimizer asks of H; "scaled" means
// H' = S^-1 H S^-1 for the diagonal scale S of the step search.
class structured_hessian {
public:
  virtual ~structured_hessian() = default;
  // H_ii.
  virtual void compute_diagonal(n_array_view<double, 1> diagonal) const = 0;
  // out = H' v.
  virtual void multiply_scaled(n_array_view<double const, 1> scale, n_array_view<double const, 1> v,
                               n_array_view<double, 1> out) const = 0;
  // An upper bound of the largest absolute column sum of H' (the 1-norm
  // that bounds the 2-norm from above).
  virtual double bound_scaled_norm1(n_array_view<double const, 1> scale) const = 0;
  // H' + shift I factored and solved in the structure.
  virtual std::unique_ptr<shifted_hessian_system> make_scaled_shifted_system(
      n_array_view<double const, 1> scale) const = 0;
  // Whether the principal submatrix of the rows with abs(H_ii) >= threshold
  // is positive semidefinite, decided from the structure.
  virtual bool is_positive_semidefinite(double threshold) const = 0;
};

} // namespace telka::optb
