#pragma once

#include <optional>
#include <vector>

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
namespace telka::glmalo {

// Observations per block of the pass over Z: the sums of a block stay in
// the first-level cache while every rotated feature goes by.
inline constexpr long ridge_observation_block = 128;

// What the factorization keeps (m weights, P penalized of them, F fixed, n
// observations).
struct ridge_factorization {
  long weight_count = 0;
  std::vector<long> penalized_indexes;       // the weights of theta, ascending
  std::vector<long> fixed_indexes;           // the others, ascending
  n_array<double, 1> eigenvalue_vector;      // s, P, ascending
  n_array<double, 2> eigenvector_matrix;     // V, P x P
  n_array<double, 2> fixed_coupling_matrix;  // K^{-1} G_FP, F x P
  n_array<double, 1> fixed_solution_vector;  // K^{-1} X_F y, F
  // Z^T, n x P with its rows padded to a whole number of blocks of
  // `ridge_observation_block` (the padding rows are zero).
  n_array<double, 2> rotated_feature_matrix;
  n_array<double, 1> rotated_target_vector;  // c = Z y, P
  n_array<double, 1> fixed_fit_vector;       // X_F^T K^{-1} X_F y, n
  n_array<double, 1> fixed_leverage_vector;  // diag(X_F^T K^{-1} X_F), n
};

// The factorization of the problem (the features given one row per
// observation, n x p', so X is their transpose; y n) when the link is the
// squared error and the regularizer a ridge with one hyperparameter over
// p' = m weights; empty for every other problem, and when the fixed block K
// is not positive definite or the eigendecomposition fails (the general
// computation then answers).
std::optional<ridge_factorization> make_ridge_factorization(mdll::multilinear_loss_link const& link,
                                                            mdlr::regularizer const& regularizer,
                                                            n_array_view<double const, 2> observation_rows,
                                                            n_array_view<double const, 1> target_vector);

// The weights at theta (m entries).
void compute_ridge_weights(ridge_factorization const& factorization, double theta, n_array_view<double, 1> weights);

// The fitted values u and the leverages h at theta (columns 0) and their
// first two derivatives in t = theta^2 (columns 1 and 2), both n x 3. Each
// entry is a left-to-right sum over the rotated features. False when the
// reduced Gram matrix plus t is numerically singular (an eigenvalue s_k + t
// at most m epsilon times the largest), where the inner Hessian has no usable
// inverse.
bool compute_ridge_fit(ridge_factorization const& factorization, double theta, n_array_view<double, 2> predictors,
                       n_array_view<double, 2> leverages);

// The leave-one-out residuals rho_i = (y_i - u_i) / (1 - h_i) and their
// first two derivatives in t (n x 3) from the fit; false when some leverage
// is exactly 1.
bool compute_ridge_loo_residuals(n_array_view<double const, 1> targets, n_array_view<double const, 2> predictors,
                                 n_array_view<double const, 2> leverages, n_array_view<double, 2> residuals);

// Gradient and Hessian in theta of sum_i rho_i^2 from the residuals and
// their derivatives in t (n x 3).
void compute_ridge_press_derivatives(double theta, n_array_view<double const, 2> residuals, double& gradient,
                                     double& hessian);

} // namespace telka::glmalo
