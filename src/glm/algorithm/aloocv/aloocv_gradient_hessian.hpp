#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/aloocv/aloocv_workspace.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "n_array/type/n_array_view.hpp"

// Exact first and second derivatives of the ALO-CV loss over the
// hyperparameters, by implicit differentiation of the inner optimum
// (H dw/dtheta = -d(grad_w R)/dtheta) through the leverage blocks S_i, the
// link Hessians A_i, the matrices G_i = I - A_i S_i and the ALO predictors.
namespace telka::glmalo {

// Fills the derivative workspace from the value workspace; false when a link
// derivative at U or U~ is not available.
bool compute_gradient_hessian_workspace(gradient_hessian_workspace& workspace, scoped_allocator& scope,
                                        mdll::multilinear_loss_link const& link, value_workspace const& values);

// gradient (q) and the lower triangle of the Hessian (q x q) of
// sum_i l(y_i, u~_i).
void compute_gradient_hessian(gradient_hessian_workspace const& workspace, n_array_view<double, 1> gradient,
                              n_array_view<double, 2, linb::symmetric_structure> hessian);

// du~/dtheta (D x n x q, element (c, i, j)) and d2u~ (D x n x f).
void compute_u_tilde_gradient_hessian(gradient_hessian_workspace const& workspace, n_array_view<double, 3> du_tilde,
                                      n_array_view<double, 3> d2u_tilde);

} // namespace telka::glmalo
