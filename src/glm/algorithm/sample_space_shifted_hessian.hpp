#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/sample_gram_cache.hpp"
#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/shifted_hessian_system.hpp"

namespace telka::glma {

// The scaled Hessian of the dense GLM's training loss plus a shift,
// H' + lambda I = S^-1 (R + lambda S^2 + X_b A X_b^T) S^-1, in sample space:
// R is the regularizer's diagonal Hessian, S the optimizer's diagonal scale,
// A the per-observation D x D link curvature blocks and X_b the m x nD
// matrix whose column (i, c) is observation i's features in class c's
// weights (layout of the weight vector: class-major, a short last class
// allowed). With A_i = B_i^T B_i (B_i R x D), H' + lambda I = diag(d) +
// W^T W where W (nR x m) has rows B_i X_i^T S^-1. For the weights with
// d_j > 0 (P) the Woodbury identity works with M = I + W_P diag(d_P)^-1
// W_P^T (nR x nR, positive definite); the weights with d_j = 0 (Z, the
// unpenalized bias weights at lambda = 0) are eliminated through the small
// Schur complement diag(d_Z) + W_Z^T M^-1 W_Z. R = D, or D - 1 for a link
// whose loss is invariant to a common shift of an observation's predictors
// (every A_i then annihilates the all-ones vector, and B_i lives on its
// complement). One factorization costs O(D n^2 p' + (nR)^3) and one solve
// O(D n p' + (nR)^2); no m x m matrix is formed.
class sample_space_shifted_hessian final : public optb::shifted_hessian_system {
public:
  // X p' x n (must outlive the object), packed link second derivatives
  // g x n (read here only), the regularizer's Hessian diagonal (m) and the
  // scale (m). Blocks A_i are split by their eigen decomposition (negative
  // eigenvalues of rounding taken as 0). With a cache (of this X; it must
  // outlive the object), a factorization at no shift takes the Gram block
  // of a class whose penalized weights share one strength from it. With
  // shift_invariant (the link's has_shift_invariant_loss) the blocks are
  // split on the contrasts: A_i is taken as P A_i P, P the projection off
  // the all-ones vector, equal to A_i up to rounding.
  sample_space_shifted_hessian(n_array_view<double const, 2> feature_matrix,
                               n_array_view<double const, 2> link_hessian_matrix,
                               n_array<double, 1> regularizer_diagonal, n_array<double, 1> scale,
                               sample_gram_cache* gram_cache = nullptr, bool shift_invariant = false);

  bool factor(double shift) override;
  // After a factorization that took a Gram block from the cache, one step
  // of refinement follows the Woodbury solve, its residual formed through
  // the structure (two passes over the features and a second solve): the
  // cached block rounds apart from the scaled rows that the solve applies,
  // and where the data part dominates the penalty the Woodbury
  // cancellation magnifies that difference (a ridge inner fit with more
  // weights than observations stopped at a gradient 1000 times that of
  // the scaled rows' blocks without it).
  void solve(n_array_view<double, 1> b) const override;
  // B = (H' + shift I)^-1 B for m x r right-hand sides with the last shift
  // factored: the arithmetic of solve, by library products over all the
  // columns at once (the ALO-CV terms solve for nD columns and more).
  void solve_columns(n_array_subview<double, 2> b) const;
  // The diagonal d of the last factorization (the shift included); the
  // weights with d_j = 0 are those eliminated by the Schur complement.
  n_array_view<double const, 1> factored_diagonal() const { return diag_.cview(); }
  // Gamma_c = Y_c^T Y_c of the last factorization (n x n x D): with unit
  // scale, X_P^T diag(d_P)^-1 X_P restricted to class c.
  n_array_view<double const, 3> class_grams() const { return gamma_.cview(); }
  // Whether the blocks were split on the contrasts (R = D - 1): every A_i
  // is then taken as annihilating the all-ones vector.
  bool splits_on_contrasts() const { return rank_ < d_; }

private:
  // b = (H' + shift I)^-1 b by the Woodbury identity once.
  void solve_once(n_array_view<double, 1> b) const;
  // t = W S u: v[c, i] = the sum over class c's weights j of x_i[f_j] u_j,
  // then t_(i,k) = sum_c B_i[k, c] v[c, i].
  void apply_w(n_array_view<double const, 1> u, n_array_view<double, 1> t) const;
  // out_j = s_j (W^T h)_j: the sum over observations i of x_i[f_j]
  // (B_i^T h_i)[c_j], without the scale.
  void apply_w_transpose(n_array_view<double const, 1> h, n_array_view<double, 1> out) const;

  n_array_view<double const, 2> x_;
  n_array<double, 1> r_;
  n_array<double, 1> s_;
  sample_gram_cache* gram_cache_;
  // Whether the last factorization took a Gram block from the cache.
  bool refine_ = false;
  long d_;
  long rank_; // rows of each B_i: D, or D - 1 for a shift-invariant link
  long n_;
  long m_;
  n_array<double, 3> b_;       // R x D x n: B_i
  n_array<double, 1> diag_;    // d_j
  n_array<double, 3> gamma_;   // n x n x D: Gamma_c
  n_array<double, 2> m_factor_; // nD x nD, Cholesky factor of M (lower)
  n_array<long, 1> zero_;      // the weights in Z
  n_array<double, 2> wz_;      // nD x |Z|: W_Z, then kept beside M^-1 W_Z
  n_array<double, 2> mwz_;     // nD x |Z|: M^-1 W_Z
  n_array<double, 2> z_factor_; // |Z| x |Z| Cholesky factor of the Schur complement
};

// Q (D x (D - 1)): an orthonormal basis of the contrasts, the complement
// of the all-ones vector in D dimensions. Column l is (1, .., 1, -(l + 1),
// 0, ..) / sqrt((l + 1) (l + 2)) with l + 1 ones.
n_array<double, 2> make_contrast_basis(long d);

// out ((D - 1) x (D - 1)) = Q^T A Q for a symmetric D x D block A and the
// contrast basis Q: out(k, l) = sum_a Q(a, k) (sum_c A(a, c) Q(c, l)),
// each sum in index order, every entry formed so (the upper triangle too).
void reduce_to_contrasts(n_array_view<double const, 2> a, n_array_view<double const, 2> basis,
                         n_array_view<double, 2> out);

} // namespace telka::glma
