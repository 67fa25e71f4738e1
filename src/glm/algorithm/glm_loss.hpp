#pragma once

#include "glm/algorithm/symmetric_patchwork_matrix.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::mdlr {
class regularizer;
}

// The regularized training loss of the dense fit, f(w) = sum_i l(y_i, u_i) +
// R(w; theta), from the per-observation loss values and derivatives that the
// loss link gives at the predictors U = W^T X. Each returns false when the
// result is not finite or the regularizer fails.
namespace telka::glma {

bool compute_loss_value(mdlr::regularizer const& regularizer, n_array_view<double const, 1> theta,
                        n_array_view<double const, 1> w, n_array_view<double const, 1> losses, double& out);

// out (m) = X D1^T in the weight layout plus the regularizer's gradient; D1
// is D x n.
bool compute_loss_gradient(mdlr::regularizer const& regularizer, n_array_view<double const, 2> x,
                           n_array_view<double const, 2> derivative1, n_array_view<double const, 1> theta,
                           n_array_view<double const, 1> w, n_array_view<double, 1> out);

// out (m x m, lower triangle) = the patchwork of X with the packed second
// derivatives plus the regularizer's diagonal Hessian; the patchwork comes
// through the cache when one is given.
bool compute_loss_hessian(mdlr::regularizer const& regularizer, n_array_view<double const, 2> x,
                          n_array_view<double const, 2> derivative2, n_array_view<double const, 1> theta,
                          n_array_view<double const, 1> w, n_array_view<double, 2, linb::symmetric_structure> out,
                          symmetric_patchwork_cache* cache = nullptr);

// The data part of compute_loss_gradient alone.
void compute_unregularized_loss_gradient(n_array_view<double const, 2> x, n_array_view<double const, 2> derivative1,
                                         n_array_view<double, 1> out);

} // namespace telka::glma
