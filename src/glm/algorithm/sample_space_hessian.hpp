#pragma once

#include "glm/algorithm/sample_gram_cache.hpp"
#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/structured_hessian.hpp"

namespace telka::glma {

// The Hessian of the dense GLM's training loss as its structure,
// H = R + X_b A X_b^T: R the regularizer's diagonal Hessian, A the
// per-observation D x D link curvature blocks A_i and X_b the m x nD matrix
// whose column (i, c) is observation i's features in class c's weights
// (class-major weight layout, a short last class allowed). Nothing of m x m
// size is formed: the diagonal, a product and the norm bound cost O(n m),
// the shifted system is the sample-space one.
class sample_space_hessian final : public optb::structured_hessian {
public:
  // X p' x n (must outlive the object), the packed link second derivatives
  // g x n (copied) and the regularizer's Hessian diagonal (m). The diagonal
  // of H is formed here. A cache of this X's sample Gram matrices (it must
  // outlive the object) and whether the link is shift-invariant go to the
  // shifted systems made from it.
  sample_space_hessian(n_array_view<double const, 2> feature_matrix,
                       n_array_view<double const, 2> link_hessian_matrix, n_array<double, 1> regularizer_diagonal,
                       sample_gram_cache* gram_cache = nullptr, bool shift_invariant = false);

  void compute_diagonal(n_array_view<double, 1> diagonal) const override;
  void multiply_scaled(n_array_view<double const, 1> scale, n_array_view<double const, 1> v,
                       n_array_view<double, 1> out) const override;
  // max_j of abs(R_j) / s_j^2 + sum_i abs(x_i[f_j]) / s_j
  // sum_c abs(A_i[c_j, c]) a_(c, i), a_(c, i) = the sum over class c's
  // weights k of abs(x_i[f_k]) / s_k: each column sum of abs(H') bounded
  // through the triangle inequality, in O(n m).
  double bound_scaled_norm1(n_array_view<double const, 1> scale) const override;
  std::unique_ptr<optb::shifted_hessian_system> make_scaled_shifted_system(
      n_array_view<double const, 1> scale) const override;
  // H is semidefinite when R >= 0 and every A_i is (so it is for the
  // links here, convex in exact arithmetic): the test passes when R_j >= 0
  // for the rows j with abs(H_jj) >= threshold and the smallest eigenvalue
  // of each A_i is at least -D 2^-52 max(1, max_c abs(A_i[c, c])), the
  // rounding of the blocks' entries. It is the verdict in exact arithmetic:
  // an exactly singular H (a bias in every class of the link without a
  // reference class) passes, where a Cholesky factor of the dense matrix
  // succeeds or fails by rounding. A row with R_j < 0 fails the test (the
  // structure cannot tell whether the data part makes up for it); no
  // regularizer here has one.
  bool is_positive_semidefinite(double threshold) const override;

private:
  n_array_view<double const, 2> x_;
  n_array<double, 2> a_; // packed A_i, g x n
  n_array<double, 1> r_;
  n_array<double, 1> diagonal_; // H_jj
  sample_gram_cache* gram_cache_;
  bool shift_invariant_;
  long d_;
  long n_;
  long m_;
};

} // namespace telka::glma
