#pragma once

#include "glm/algorithm/aloocv/aloocv_workspace.hpp"
#include "glm/algorithm/sample_space_shifted_hessian.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "n_array/type/n_array.hpp"
#include "n_array/type/sparse_matrix.hpp"

// The ALO-CV terms of a wide model (fewer predictor rows nD than weights m)
// in sample space, from the training objective's Hessian
// H = diag(d) + X_b A X_b^T (glma::sample_space_shifted_hessian, factored at
// shift 0 with unit scale). Every term is written through nD x nD matrices:
// Gram matrices G_v = X_P^T diag(v) X_P of the rows X_P of X_b whose
// weights are penalized (d_j > 0), for the few diagonals v the terms need,
// and the curvature kernel N = B^T M^-1 B (A = B^T B), taken as C A from
// the sample-space complement C = (I + A G_{1/d})^-1. The
// unpenalized weights (rows J = X_Z of X_b, the bias) are eliminated exactly
// by their Schur complement S = J N J^T. With C = I - N G_{1/d}:
//   H^{-1} X_b = [diag(d_P)^-1 X_P Phi ; Psi],
//   Psi = S^-1 J (I - A K_P), Phi = C (I - A J^T Psi), K_P = G_{1/d} C,
// so K = X_b^T H^{-1} X_b = G_{1/d} Phi + J^T Psi holds the leverage blocks,
// and for a diagonal u, (H^{-1} X_b)^T diag(u) H^{-1} X_b =
// Phi^T G_{u/d^2} Phi + Psi^T diag(u_Z) Psi. No m x nD or m x m array is
// formed; the numbers are those of the triangular factors of H up to
// rounding.
namespace telka::glmalo {

// What the leverages leave for the derivative terms (shapes for r = nD rows
// and z unpenalized weights).
struct sample_space_leverage_state {
  n_array<double, 2> gram;          // r x r: G_{1/d}
  n_array<double, 2> kernel;        // r x r: N = C A
  n_array<double, 2> complement;    // r x r: C = I - N G_{1/d} = (I + A G_{1/d})^-1
  n_array<double, 2> gram_complement; // r x r: G_{1/d} C
  n_array<double, 2> zero_rows;     // z x r: J
  n_array<double, 2> schur_factor;  // z x z: the lower Cholesky factor of S
  n_array<double, 2> phi;           // r x r
  n_array<double, 2> gram_phi;      // r x r: G_{1/d} Phi
  n_array<double, 2> psi;           // z x r
  n_array<double, 2> complement_zero_curvature; // r x z: C A J^T
  n_array<double, 2> gram_zero_curvature; // r x z: G_{1/d} C A J^T
  n_array<double, 2> leverage_kernel;  // r x r: K
};

// The state above and the packed leverage blocks S_i = K_ii (g x n) from
// the factored Hessian, the features X (p' x n) and the packed link second
// derivatives A (g x n) that built it. False, the outputs unspecified, when
// I + A G_{1/d} is singular or the Schur complement S not positive definite
// (found so by rounding where H itself was factored): the terms are then
// undefined, as where the weight-space path fails to factor H.
bool compute_sample_space_leverages(glma::sample_space_shifted_hessian const& hessian, n_array_view<double const, 2> x,
                                    n_array_view<double const, 2> link_hessian, sample_space_leverage_state& state,
                                    n_array_view<double, 2> leverage);

// dw/dtheta = -H^{-1} B^T (m x q) for B = d(grad_w R)/dtheta (q x m, may be
// empty).
void compute_sample_space_weight_gradient(glma::sample_space_shifted_hessian const& hessian,
                                          sparse_matrix<double, narb::general_structure> const& b,
                                          n_array_view<double, 2> out);

// The second-order terms of the derivative workspace (d2w, d2U, d2A, dS and
// d2S) from the value workspace's sample-space Hessian and leverage state,
// with dw, dU and dA already in the workspace; false when a link derivative
// is not available.
bool compute_sample_space_terms(mdll::multilinear_loss_link const& link, value_workspace const& values,
                                gradient_hessian_workspace const& workspace);

} // namespace telka::glmalo
