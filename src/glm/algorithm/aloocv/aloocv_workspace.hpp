#pragma once

#include "glm/algorithm/active_variable_indexer.hpp"
#include "glm/algorithm/aloocv/spectral_leverages.hpp"
#include "glm/algorithm/lu_factorization_array.hpp"
#include "glm/algorithm/multipart_matrix.hpp"
#include "model/loss_link/loss_link_workspace.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::mdlr {
struct order4_regularizer_terms;
}

namespace telka::glma {
class sample_space_shifted_hessian;
}

namespace telka::glmalo {
struct sample_space_leverage_state;
}

// Shapes: D predictor rows (the active classes of a sparse model), n
// observations, m weights, q hyperparameters, f = q(q+1)/2 hyperparameter
// pairs and g = D(D+1)/2 block pairs, both in packed pair order.
namespace telka::glmalo {

using lower_factor_view = n_array_subview<double const, 2, linb::lower_triangular_structure>;

// The ALO-CV value computation at one hyperparameter point, assembled by the
// objective from its evaluation state (views, nothing owned).
struct value_workspace {
  n_array_view<double const, 2> feature_matrix;       // X, p' x n
  n_array_view<double const, 1> target_vector;        // y, n
  n_array_view<double const, 1> hyperparameter_vector;  // theta, q
  n_array_view<double const, 1> weight_vector;        // w, m: the inner optimum
  glma::active_variable_indexer const* active_indexer = nullptr;  // null for the dense model
  n_array_view<double const, 2> predictor_matrix;     // U, D x n
  n_array_view<double const, 2> loo_predictor_matrix;  // U~, D x n
  mdll::loss_link_workspace const* link_workspace = nullptr;      // at U
  mdll::loss_link_workspace const* loo_link_workspace = nullptr;  // at U~
  lower_factor_view cholesky_factor;                  // C, H = C C^T
  lower_factor_view inverse_cholesky_factor;          // L = C^{-1}
  n_array_view<double const, 2> link_hessian_matrix;  // A, g x n packed
  glma::multipart_matrix const* t_half_matrix = nullptr;
  n_array_view<double const, 2> leverage_matrix;      // S, g x n packed
  glma::lu_factorization_array const* g_factorizations = nullptr;  // LU of every G_i
  n_array_view<double const, 2> g_solution_matrix;    // V = (G_i^{-1} g_i), D x n
  // The pairwise products of X in panels (glma::compute_pairwise_product_matrix)
  // when the dense patchworks are made from them; empty otherwise.
  n_array_view<double const, 2> pairwise_products;
  // The decomposition of the features that gave S, when the leverages came
  // from it (see spectral_leverages.hpp), the point they were taken at and
  // the per-sample sums of their derivatives formed with them (2 x n); null
  // otherwise.
  spectral_leverages const* spectrum = nullptr;
  spectral_point spectral{};
  n_array_view<double const, 2> spectral_sums;
  // For a wide dense model: the sample-space form of H, factored, and the
  // nD x nD state that gave S (sample_space_aloocv.hpp); the triangular
  // factors and T are then empty. Null otherwise.
  glma::sample_space_shifted_hessian const* sample_space_hessian = nullptr;
  sample_space_leverage_state const* sample_space = nullptr;
};

// The memory of the observation blocks of the second-order pass (the
// products of Z or T for a block of observations), kept by the caller from
// one pass to the next: memory the process has not touched yet costs a page
// fault per page, each time a pass allocates it afresh.
struct observation_block_storage {
  n_array<double, 1> z_block;
  n_array<double, 1> p_block;
};

// The derivatives over the hyperparameters that the ALO-CV gradient and
// Hessian need. The first two arrays and the two weight matrices are
// allocated only when empty on entry (so a caller may supply them); all
// allocations come from the caller's scope.
struct gradient_hessian_workspace {
  n_array_view<double, 3> predictor_gradient_array;  // D x q x n: du_i/dtheta_j at (c, j, i)
  n_array_view<double, 3> predictor_hessian_array;   // D x f x n
  mdlr::order4_regularizer_terms const* regularizer_terms = nullptr;
  n_array_view<double, 2> loo_link_derivative1_matrix;  // D x n: l'(u~_i)
  n_array_view<double, 2> loo_link_derivative2_matrix;  // g x n: l''(u~_i), packed
  n_array_view<double, 2> weight_gradient_matrix;       // m x q
  n_array_view<double, 2> weight_hessian_matrix;        // m x f
  n_array_view<double const, 2> link_hessian_matrix;    // A (the value workspace's)
  n_array_view<double, 3> link_hessian_gradient_array;  // g x q x n
  n_array_view<double, 3> link_hessian_hessian_array;   // g x f x n
  n_array_view<double const, 2> leverage_matrix;        // S (the value workspace's)
  n_array_view<double, 3> leverage_gradient_array;      // g x q x n
  n_array_view<double, 3> leverage_hessian_array;       // g x f x n
  glma::lu_factorization_array const* g_factorizations = nullptr;
  n_array_view<double const, 2> g_solution_matrix;      // V (the value workspace's)
  observation_block_storage* block_storage = nullptr;   // null: the pass's own scope
};

// Inputs of the second-order pass.
struct gradient_hessian_helper_workspace {
  n_array_view<double const, 2> feature_matrix;
  n_array_view<double const, 1> target_vector;
  mdll::loss_link_workspace const* link_workspace = nullptr;
  lower_factor_view cholesky_factor;
  lower_factor_view inverse_cholesky_factor;             // L = C^{-1}
  n_array_view<double const, 2> weight_gradient_matrix;  // m x q
  glma::active_variable_indexer const* active_indexer = nullptr;
  n_array_view<double const, 2> predictor_matrix;        // U
  n_array_view<double const, 3> predictor_gradient_array;  // D x q x n
  glma::multipart_matrix const* t_half_matrix = nullptr;  // T: Z = H^{-1} X_i = L^T T_i
  n_array_view<double const, 3> link_hessian_gradient_array;  // g x q x n
  mdlr::order4_regularizer_terms const* regularizer_terms = nullptr;
  observation_block_storage* block_storage = nullptr;
  n_array_view<double const, 2> pairwise_products;  // as in the value workspace
  spectral_leverages const* spectrum = nullptr;     // as in the value workspace
  spectral_point spectral{};
  n_array_view<double const, 2> spectral_sums;
};

// Outputs of the second-order pass (views of the caller's arrays).
struct gradient_hessian_workspace_helper_terms {
  n_array_view<double, 3> predictor_hessian_array;  // D x f x n
  n_array_view<double, 2> weight_hessian_matrix;    // m x f
  n_array_view<double, 3> link_hessian_hessian_array;  // g x f x n
  n_array_view<double, 3> leverage_gradient_array;  // g x q x n
  n_array_view<double, 3> leverage_hessian_array;   // g x f x n
};

} // namespace telka::glmalo
