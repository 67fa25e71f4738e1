#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/aloocv/aloocv_workspace.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "n_array/type/sparse_matrix.hpp"

// The building blocks of the ALO-CV derivative workspace, in the order its
// computation calls them: the implicit derivatives of the inner optimum (dw,
// d2w), of the link Hessians (dA, d2A), of the subobjective Hessian (dH, d2H)
// and of the leverage blocks (dS, d2S).
namespace telka::glmalo {

using sparse_view = sparse_matrix<double, narb::general_structure>;

// dw/dtheta = -H^{-1} B^T (m x q), B = d(grad_w R)/dtheta (q x m, may be empty).
void compute_b_hat_gradient(n_array_view<double, 2> out, lower_factor_view c, sparse_view const& b);

// d2w/dtheta_j dtheta_l = -H^{-1}(dH_j dw_l + E_l o dw_j + B2_jl) for every
// pair j <= l (m x f); dH is m x m x q, E = d diag(grad2_w R)/dtheta (q x m)
// and B2 = d2(grad_w R)/dtheta2 (f x m), each may be empty.
void compute_b_hat_hessian(n_array_view<double, 2> out, lower_factor_view c, n_array_view<double const, 2> dw,
                           n_array_view<double const, 3> dh, sparse_view const& e, sparse_view const& b2);

// dA_i/dtheta_j = sum_c l'''_{abc}(u_i) du_{ci}/dtheta_j (g x q x n).
bool compute_a_gradient(mdll::multilinear_loss_link const& link, n_array_view<double const, 1> y,
                        n_array_view<double const, 2> u, mdll::loss_link_workspace const* link_workspace,
                        n_array_view<double const, 3> du, n_array_view<double, 3> out);

// d2A_i = sum_{c,d} l''''_{abcd} du_c du_d + sum_c l'''_{abc} d2u_c (g x f x n).
bool compute_a_hessian(n_array_view<double const, 1> y, mdll::multilinear_loss_link const& link,
                       mdll::loss_link_workspace const* link_workspace, n_array_view<double const, 2> u,
                       n_array_view<double const, 3> du, n_array_view<double const, 3> d2u,
                       n_array_view<double, 3> out);

// dH/dtheta_j (m x m x q, lower triangles) in the scope's memory. The dense
// patchworks come from the pairwise products of X when they are given, with
// zero_class_sums (see compute_symmetric_patchwork_matrix) for the
// derivatives of a link with has_shift_invariant_loss.
n_array_view<double, 3> compute_subobjective_hessian_gradient(scoped_allocator& scope, n_array_view<double const, 2> x,
                                                              glma::active_variable_indexer const* indexer,
                                                              n_array_view<double const, 2> dw,
                                                              n_array_view<double const, 3> da,
                                                              mdlr::order4_regularizer_terms const& terms,
                                                              n_array_view<double const, 2> pairwise_products = {},
                                                              bool zero_class_sums = false);

// d2H/dtheta_j dtheta_l (m x m x f, lower triangles) in the scope's memory.
n_array_view<double, 3> compute_subobjective_hessian_hessian(scoped_allocator& scope, n_array_view<double const, 2> x,
                                                             glma::active_variable_indexer const* indexer,
                                                             n_array_view<double const, 2> dw,
                                                             n_array_view<double const, 2> d2w,
                                                             n_array_view<double const, 3> d2a,
                                                             mdlr::order4_regularizer_terms const& terms,
                                                             n_array_view<double const, 2> pairwise_products = {},
                                                             bool zero_class_sums = false);

struct gradient_hessian_workspace_computation_helper {
  // The second-order terms: dS, d2w, d2U, d2A and d2S; false when a link
  // derivative is not available.
  static bool compute_terms(mdll::multilinear_loss_link const& link, gradient_hessian_helper_workspace const& in,
                            gradient_hessian_workspace_helper_terms const& out);
};

} // namespace telka::glmalo
