#pragma once

#include "glm/algorithm/aloocv/aloocv_workspace.hpp"
#include "glm/algorithm/sample_space_shifted_hessian.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "n_array/type/n_array.hpp"
#include "n_array/type/sparse_matrix.hpp"

// The ALO-CV terms of a wide model (fewer predictor rows nD than weights m)
// through the sample-space form of the training objective's Hessian
// H = diag(d) + X_b A X_b^T (glma::sample_space_shifted_hessian, factored at
// shift 0 with unit scale): every product with H^{-1} is a solve through
// nD x nD systems, and the derivatives of H are applied as X_b dA X_b^T plus
// a diagonal, never formed. No m x m matrix is made; the numbers are those
// of the triangular factors of H up to rounding.
namespace telka::glmalo {

// Z = H^{-1} X_b (m x nD, column i D + c for observation i in class c) and
// the packed leverage blocks S_i = X_i^T Z_i (g x n).
void compute_sample_space_leverages(glma::sample_space_shifted_hessian const& hessian, n_array_view<double const, 2> x,
                                    n_array_view<double, 2> solution, n_array_view<double, 2> leverage);

// dw/dtheta = -H^{-1} B^T (m x q) for B = d(grad_w R)/dtheta (q x m, may be
// empty).
void compute_sample_space_weight_gradient(glma::sample_space_shifted_hessian const& hessian,
                                          sparse_matrix<double, narb::general_structure> const& b,
                                          n_array_view<double, 2> out);

// The second-order terms of the derivative workspace (d2w, d2U, d2A, dS and
// d2S) from the value workspace's sample-space Hessian and Z, with dw, dU
// and dA already in the workspace; false when a link derivative is not
// available.
bool compute_sample_space_terms(mdll::multilinear_loss_link const& link, value_workspace const& values,
                                gradient_hessian_workspace const& workspace);

} // namespace telka::glmalo
