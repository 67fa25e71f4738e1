#pragma once

#include <optional>
#include <vector>

#include "glm/algorithm/aloocv/aloocv_form.hpp"
#include "linear_algebra/product/backend_kernels.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::mdlr {
class regularizer;
}

// The ALO-CV loss of ridge regression from one factorization.
//
// With the squared error and a ridge penalty of one hyperparameter theta the
// inner objective is quadratic in the weights, and its Hessian
// H = 2 (X X^T + Lambda) depends on theta alone: Lambda is t = theta^2 on the
// penalized weights and the fixed strength squared (0 for an unpenalized
// bias) on the others. The ALO predictor of the general computation is then
// exact leave-one-out: with the fitted values u = X^T w and the leverages
// h_i = x_i^T (X X^T + Lambda)^{-1} x_i,
//   u~_i = y_i + (u_i - y_i) / (1 - h_i).
// The fixed weights F are eliminated exactly: with K = X_F X_F^T + Lambda_F
// and the reduced features X~ = X_P - G_PF K^{-1} X_F, the hat matrix is
//   X_F^T K^{-1} X_F + Z^T diag(1 / (s + t)) Z,
// where V diag(s) V^T is the eigendecomposition of the reduced Gram matrix
// X~ X_P^T = G_PP - G_PF K^{-1} G_FP and Z = V^T X~. Factored once, every
// theta costs one pass over Z: O(n m) for the fit, the leverages and both
// their derivatives in t.
//
// With more penalized weights than observations the same hat matrix comes
// from the n x n side (the sample space), and no P x P matrix is formed:
// with W = I - X_F^T K^{-1} X_F (n x n, positive semi-definite, a projection
// when the fixed strengths are 0) the reduced Gram matrix is Y Y^T for
// Y = X_P W^{1/2}, so with U diag(s) U^T the eigendecomposition of Y^T Y
// the penalized hat part is B diag(s / (s + t)) B^T for B = W^{1/2} U, and
// the weights are Y U diag(1 / (s + t)) B^T y. The
// factorization costs O(n^2 P) instead of O(P^2 n + P^3), every theta O(n^2)
// for the fit and O(n P) for the weights.
namespace telka::glmalo {

// The side on which the reduced Gram matrix is factored.
enum class ridge_form {
  weight_space, // P x P: the eigendecomposition of X~ X_P^T
  sample_space, // n x n: the eigendecomposition of Y^T Y
};

// The side of a ridge form of choose_aloocv_form (aloocv_form.hpp).
ridge_form ridge_side(aloocv_form form);

// Bytes the factorization of the chosen form keeps and allocates while it is
// built, from the extents (n observations, m weights of which P penalized),
// so that a caller can refuse a problem the machine cannot hold before any
// of it is allocated. A double, so that large extents cannot wrap.
double estimate_ridge_factorization_bytes(double observations, double weights, double penalized_weights);

// Observations per block of the pass over Z, that of the block sums.
inline constexpr long ridge_observation_block = linp::block_sum_observations;

// What the factorization keeps (m weights, P penalized of them, F fixed, n
// observations).
struct ridge_factorization {
  ridge_form form = ridge_form::weight_space;
  long weight_count = 0;
  std::vector<long> penalized_indexes;       // the weights of theta, ascending
  std::vector<long> fixed_indexes;           // the others, ascending
  // The e = P (weight space) or n (sample space) eigenpairs.
  n_array<double, 1> eigenvalue_vector;      // s, e, ascending (sample space: rounding of 0 is 0)
  n_array<double, 2> eigenvector_matrix;     // V (P x P) or U (n x n)
  n_array<double, 2> fixed_coupling_matrix;  // K^{-1} G_FP, F x P
  n_array<double, 1> fixed_solution_vector;  // K^{-1} X_F y, F
  // Z^T (weight space) or B = W^{1/2} U (sample space), n x e with its rows
  // padded to a whole number of blocks of `ridge_observation_block` (the
  // padding rows are zero).
  n_array<double, 2> rotated_feature_matrix;
  n_array<double, 1> rotated_target_vector;  // c = Z y or B^T y, e
  // Sample space only, for the weights: Y^T (n x P), in its own storage or,
  // built in place, in the caller's rows (then the storage is empty).
  n_array<double, 2> reduced_observation_storage;
  n_array_view<double const, 2> reduced_observation_rows;
  // Weight space only (the sample space's B holds the fixed part):
  n_array<double, 1> fixed_fit_vector;       // X_F^T K^{-1} X_F y, n
  n_array<double, 1> fixed_leverage_vector;  // diag(X_F^T K^{-1} X_F), n
};

// The factorization of the problem (the features given one row per
// observation, n x p', so X is their transpose; y n) when the link is the
// squared error and the regularizer a ridge with one hyperparameter over
// p' = m weights, in the form `choose_aloocv_form` gives; empty for every
// other problem, and when the fixed block K is not positive definite or an
// eigendecomposition fails (features that are not finite, say).
std::optional<ridge_factorization> make_ridge_factorization(mdll::multilinear_loss_link const& link,
                                                            mdlr::regularizer const& regularizer,
                                                            n_array_view<double const, 2> observation_rows,
                                                            n_array_view<double const, 1> target_vector);

// The same, building Y^T in the rows themselves when the sample space is
// chosen and the penalized weights lead (the fixed ones, as the bias, come
// last): no copy of the features. The rows must then outlive the
// factorization, and they are changed even when it fails.
std::optional<ridge_factorization> make_ridge_factorization_in_place(mdll::multilinear_loss_link const& link,
                                                                     mdlr::regularizer const& regularizer,
                                                                     n_array_view<double, 2> observation_rows,
                                                                     n_array_view<double const, 1> target_vector);

// The same in the given form, whatever the extents: each form is the other's
// oracle.
std::optional<ridge_factorization> make_ridge_factorization(mdll::multilinear_loss_link const& link,
                                                            mdlr::regularizer const& regularizer,
                                                            n_array_view<double const, 2> observation_rows,
                                                            n_array_view<double const, 1> target_vector,
                                                            ridge_form form);

// The weights at theta (m entries).
void compute_ridge_weights(ridge_factorization const& factorization, double theta, n_array_view<double, 1> weights);

// The residuals y - u and the complements 1 - h of the leverages at theta
// (columns 0) and their first two derivatives in t = theta^2 (columns 1 and
// 2), both n x 3. Each entry is a left-to-right sum over the rotated
// features. In the sample space both come without cancellation: with
// B = W^{1/2} U and c = B^T y, I - hat = B diag(t / (s + t)) B^T, so
// y - u = B diag(t / (s + t)) c and 1 - h_i = sum_k B_ik^2 t / (s_k + t),
// which keeps their digits where the leverages approach 1 (small theta
// with more weights than observations). False when the reduced Gram matrix
// plus t is numerically singular (an eigenvalue s_k + t at most m epsilon
// times the largest), where the inner Hessian has no usable inverse.
bool compute_ridge_fit(ridge_factorization const& factorization, double theta, n_array_view<double const, 1> targets,
                       n_array_view<double, 2> residuals, n_array_view<double, 2> complements);

// The leave-one-out residuals rho_i = (y_i - u_i) / (1 - h_i) and their
// first two derivatives in t (n x 3) from the fit; false when some
// complement 1 - h_i is exactly 0.
bool compute_ridge_loo_residuals(n_array_view<double const, 2> residuals, n_array_view<double const, 2> complements,
                                 n_array_view<double, 2> loo_residuals);

// Gradient and Hessian in theta of sum_i rho_i^2 from the residuals and
// their derivatives in t (n x 3).
void compute_ridge_press_derivatives(double theta, n_array_view<double const, 2> residuals, double& gradient,
                                     double& hessian);

} // namespace telka::glmalo
