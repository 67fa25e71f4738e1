#pragma once

#include "glm/sparse_objective/constraint_bookkeeper.hpp"
#include "glm/sparse_objective/normalized_features.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "model/sparse_regularizer/pseudo_regularizer.hpp"
#include "n_array/type/n_array.hpp"

// The inequality constraints of one sign region on the hyperparameters theta
// (k of them), and their first and second derivatives. With the region's
// inner solution w, the predictors eta of the A active classes (A x n) and
// the gradient g_j = sum_i X^T[f_j, i] dl_i/deta[c_j, i] of the total loss
// with respect to weight j (class c_j = j / p', feature f_j = j mod p'), and
// lambda_j the penalty strength of weight j's activity hyperparameter, the
// constraint vector holds, in this order:
//   the regularizer's own constraints,
//   s_j w_j for each signed on weight,
//   lambda_j - g_j for each active-off weight (lower),
//   lambda_j + g_j for each active-off weight (upper).
// Each holds when it is at least 0. The latent value lambda_j - |g_j| of an
// inactive-off weight is negative when the weight wants to turn on.
//
// Gradients are k x m (column j for constraint j), Hessians k x k x m. Every
// function returns false when a loss-link call it makes fails; the outputs
// are then incomplete.
namespace telka::glmc {

using feature_view = normalized_features;  // p' x n, read from the request's X
using vector_view = n_array_view<double const, 1>;
using index_view = n_array_view<long const, 1>;
using sign_view = n_array_view<signed char const, 1>;
using predictor_view = n_array_view<double const, 2>;   // eta, A x n
using predictor_derivative_view = n_array_view<double const, 3>;

struct value_workspace {
  feature_view feature_matrix;
  vector_view target_vector;
  vector_view hyperparameter_vector;
  vector_view weight_vector;  // the on weights, in on order
  predictor_view predictor_matrix;
  mdll::loss_link_workspace const* link_workspace = nullptr;
};

struct gradient_hessian_workspace {
  feature_view feature_matrix;
  vector_view target_vector;
  vector_view hyperparameter_vector;
  vector_view weight_vector;
  predictor_view predictor_matrix;
  mdll::loss_link_workspace const* link_workspace = nullptr;
  n_array_view<double const, 2> weight_gradient_matrix;  // dw/dtheta, a x k
  n_array_view<double const, 2> weight_hessian_matrix;   // d2w/dtheta2, a x k(k+1)/2 packed pairs
  predictor_derivative_view predictor_gradient_array;    // deta/dtheta, A x k x n
  predictor_derivative_view predictor_hessian_array;     // d2eta/dtheta2, A x k(k+1)/2 x n
};

// The off weights' data, with per listed weight its activity hyperparameter
// index r, feature f and class c.
struct off_value_workspace {
  feature_view feature_matrix;
  vector_view target_vector;
  vector_view hyperparameter_vector;
  predictor_view predictor_matrix;
  mdll::loss_link_workspace const* link_workspace = nullptr;
  index_view hyperparameter_index_vector;
  index_view feature_index_vector;
  index_view class_index_vector;
};

struct off_gradient_hessian_workspace {
  feature_view feature_matrix;
  vector_view target_vector;
  vector_view hyperparameter_vector;
  predictor_view predictor_matrix;
  mdll::loss_link_workspace const* link_workspace = nullptr;
  index_view hyperparameter_index_vector;
  index_view feature_index_vector;
  index_view class_index_vector;
  predictor_derivative_view predictor_gradient_array;
  predictor_derivative_view predictor_hessian_array;
};

struct latent_off_value_workspace {
  feature_view feature_matrix;
  vector_view target_vector;
  vector_view hyperparameter_vector;
  predictor_view predictor_matrix;
  mdll::loss_link_workspace const* link_workspace = nullptr;
  // The on weights, in on order, at which the predictors were formed; read
  // only with the features' moments (see compute_latent_off_abs_delta_vector).
  vector_view weight_vector;
};

// The whole constraint vector of the region (regularizer constraints first).
bool compute_constraint_value_vector(n_array_view<double, 1> out, constraint_bookkeeper const& bookkeeper,
                                     mdll::multilinear_loss_link const& link,
                                     mdlsr::pseudo_regularizer const& regularizer, value_workspace const& workspace);

// One gradient column and one full symmetric k x k Hessian per constraint,
// in the order of the constraint vector.
bool compute_constraint_gradient_hessian(n_array_view<double, 2> gradients, n_array_view<double, 3> hessians,
                                         constraint_bookkeeper const& bookkeeper,
                                         mdll::multilinear_loss_link const& link,
                                         mdlsr::pseudo_regularizer const& regularizer,
                                         gradient_hessian_workspace const& workspace);

// s_j w_j for the signed on weights, in on order.
void compute_on_value_vector(n_array_view<double, 1> out, vector_view w, sign_view signs);

// s_j dw_j/dtheta and s_j d2w_j/dtheta2 (full symmetric) for the signed on
// weights.
void compute_on_gradient_hessian(n_array_view<double, 2> gradients, n_array_view<double, 3> hessians,
                                 n_array_view<double const, 2> weight_gradient,
                                 n_array_view<double const, 2> weight_hessian, sign_view signs);

// lambda_j - g_j and lambda_j + g_j for the listed off weights.
bool compute_off_value_vector(n_array_view<double, 1> lower, n_array_view<double, 1> upper,
                              off_value_workspace const& workspace, mdll::multilinear_loss_link const& link,
                              mdlsr::pseudo_regularizer const& regularizer);

// lambda_j - |g_j| for the listed off weights.
bool compute_off_abs_delta_vector(n_array_view<double, 1> out, off_value_workspace const& workspace,
                                  mdll::multilinear_loss_link const& link,
                                  mdlsr::pseudo_regularizer const& regularizer);

// The derivatives of the lower and the upper off constraints of the listed
// weights: gradients k x count; Hessians packed over hyperparameter pairs
// (k(k+1)/2 x count) ...
bool compute_off_gradient_hessian(n_array_view<double, 2> lower_gradients, n_array_view<double, 2> upper_gradients,
                                  n_array_view<double, 2> lower_hessians, n_array_view<double, 2> upper_hessians,
                                  off_gradient_hessian_workspace const& workspace,
                                  mdll::multilinear_loss_link const& link,
                                  mdlsr::pseudo_regularizer const& regularizer);
// ... or full symmetric k x k x count.
bool compute_off_gradient_hessian(n_array_view<double, 2> lower_gradients, n_array_view<double, 2> upper_gradients,
                                  n_array_view<double, 3> lower_hessians, n_array_view<double, 3> upper_hessians,
                                  off_gradient_hessian_workspace const& workspace,
                                  mdll::multilinear_loss_link const& link,
                                  mdlsr::pseudo_regularizer const& regularizer);

// The latent values of the inactive-off weights, in their order. When the
// features carry their moments and the workspace the on weights, each value
// is first formed from the moments at O(a); those that the moments put at 0
// or above by more than the moments' rounding bound are kept, and the others
// are computed by the pass over the samples. Every negative value, the only
// ones that can make a weight turn on, is then the pass's to the bit.
bool compute_latent_off_abs_delta_vector(n_array_view<double, 1> out, latent_off_value_workspace const& workspace,
                                         constraint_bookkeeper const& bookkeeper,
                                         mdll::multilinear_loss_link const& link,
                                         mdlsr::pseudo_regularizer const& regularizer);

// r_j, f_j = j mod p' and c_j = j / p' for each listed weight.
void compute_variable_associations(n_array_view<long, 1> hyperparameter_indexes, n_array_view<long, 1> features,
                                   n_array_view<long, 1> classes, index_view weights, long class_variable_count,
                                   mdlsr::pseudo_regularizer const& regularizer);

} // namespace telka::glmc
