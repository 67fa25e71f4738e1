/*
 * Evaluates the training loss of a weight vector, with its gradient and Hessian, for a minimizer
 * that moves from one w to the next. An evaluation state carries the work between calls: the
 * predictors are computed first, and the value and the derivatives are then read from them, so the
 * state must have been filled at the same w. The Hessian comes out as a dense matrix or, for wide
 * data, as a sample-space structure, and one choice by extents also drives the memory estimate.
 * Hyperparameters enter only through the regularizer terms, never through the state.
 */
#include "glm/objective/glm_loss_objective.hpp"

#include <limits>

#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/aloocv/aloocv_form.hpp"
#include "glm/algorithm/glm_loss.hpp"
#include "glm/algorithm/multiclass_scatter_product.hpp"
#include "glm/algorithm/sample_space_hessian.hpp"
#include "glm/algorithm/sample_space_shifted_hessian.hpp"
#include "model/regularizer/regularizer.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::glmj {

// With m = 1000, D = 2, n = 50 and p' = 500, n D = 100 is below m and the sum is 4300 + 46200 +
// 8000 = 58500 doubles, or 468000 bytes; the dense form would take 16000000.
double estimate_inner_fit_workspace_bytes(double weights, double predictors, double observations,
                                          double class_variables) {
  double m = weights, d = predictors, n = observations;
  if (glmalo::choose_aloocv_form({.weights = static_cast<long>(m),
                                  .predictors = static_cast<long>(d),
                                  .observations = static_cast<long>(n)}) != glmalo::aloocv_form::sample_space)
    return 8 * (2 * m * m);
  // Entries in one packed symmetric D x D curvature block: D = 3 gives 6.
  double g = d * (d + 1) / 2;
  // Two structures (the current and the trial point: curvature blocks,
  // regularizer diagonal, derivative diagonal), the shifted system (the
  // n D x n D factor, one n x n product per class, the scaled features, the
  // curvature roots, its weight vectors) and the step search's vectors.
  double structures = 2 * (g * n + 2 * m);
  double system = (n * d) * (n * d) + n * n * d + class_variables * n + d * d * n + 6 * m;
  double search = 8 * m;
  return 8 * (structures + system + search);
}

glm_loss_objective::glm_loss_objective(mdll::multilinear_loss_link const& link, mdlr::regularizer const& regularizer,
                                       n_array_view<double const, 2> feature_matrix,
                                       n_array_view<double const, 1> target_vector)
    : predictor_count_(link.domain_extent()), sample_count_(target_vector.size()), loss_link_(link),
      regularizer_(&regularizer), feature_matrix_(feature_matrix), target_vector_(target_vector),
      lambda_vector_(shape<1>{regularizer.num_hyperparameters()}, std::numeric_limits<double>::quiet_NaN()) {}

glm_loss_objective::~glm_loss_objective() = default;

// Predictors cached in a state stay valid after this call, but values, gradients and Hessians
// obtained earlier belong to the old theta.
void glm_loss_objective::set_lambda_vector(n_array_view<double const, 1> theta) { lambda_vector_ = theta; }

std::unique_ptr<optj::evaluation_state> glm_loss_objective::make_evaluation_state() const {
  auto state = std::make_unique<glm_loss_evaluation_state>();
  state->link_workspace = loss_link_.make_workspace(sample_count_);
  return state;
}

bool glm_loss_objective::compute_evaluation_state(optj::point_view w, optj::evaluation_state* base) const {
  auto& state = static_cast<glm_loss_evaluation_state&>(*base);
  state.predictor_matrix.resize(predictor_count_, sample_count_);
  // The same storage seen as D x 1 x n, one weight vector wide, so the product writes straight
  // into the state. The view takes the data pointer, so it has to follow the resize.
  n_array_view<double, 3> u(state.predictor_matrix.data(), predictor_count_, 1, sample_count_);
  n_array_subview<double const, 2> weights(n_array_view<double const, 2>(w.data(), w.size(), 1));
  glma::compute_multiclass_scatter_product(feature_matrix_, weights, u);
  // Not yet computed at this point.
  state.derivative1_matrix.resize(0, 0);
  // A state can be refilled at another w, and curvature left from the previous one would otherwise
  // pass for current.
  state.derivative2_matrix.resize(0, 0);
  return loss_link_.compute_workspace(state.predictor_matrix.cview(), state.link_workspace.get());
}

bool glm_loss_objective::compute_value(optj::point_view w, optj::evaluation_state* base, double& value) {
  auto& state = static_cast<glm_loss_evaluation_state&>(*base);
  // Declared before the array that draws on it, so that the array is destroyed first.
  auto scope = make_scoped_allocator();
  n_array<double, 1> losses(sample_count_, &scope);
  if (!loss_link_.compute_value_vector(state.link_workspace.get(), target_vector_, state.predictor_matrix.cview(),
                                       losses))
    return false;
  return glma::compute_loss_value(*regularizer_, lambda_vector_.cview(), w, losses.cview(), value);
}

namespace {

// The link's first and second derivatives at the state's predictors, into
// the state.
bool compute_link_derivatives(mdll::multilinear_loss_link const& link, n_array_view<double const, 1> y,
                              glm_loss_evaluation_state& state) {
  long d = link.domain_extent(), n = y.size();
  auto const* workspace = state.link_workspace.get();
  auto u = state.predictor_matrix.cview();
  state.derivative1_matrix.resize(d, n);
  if (!link.compute_derivative1_matrix(workspace, y, u, state.derivative1_matrix)) return false;
  state.derivative2_matrix.resize(lint::packed_size(d), n);
  return link.compute_derivative2_matrix(workspace, y, u, state.derivative2_matrix);
}

} // namespace

// The link derivatives stay in the state afterwards. On false the gradient may already be written,
// so neither output is usable.
bool glm_loss_objective::compute_gradient_hessian(optj::point_view w, optj::evaluation_state* base,
                                                  optj::gradient_view gradient, optj::hessian_view hessian) {
  auto& state = static_cast<glm_loss_evaluation_state&>(*base);
  if (!compute_link_derivatives(loss_link_, target_vector_, state)) return false;
  if (!glma::compute_loss_gradient(*regularizer_, feature_matrix_, state.derivative1_matrix.cview(),
                                   lambda_vector_.cview(), w, gradient))
    return false;
  return glma::compute_loss_hessian(*regularizer_, feature_matrix_, state.derivative2_matrix.cview(),
                                    lambda_vector_.cview(), w, hessian, patchwork_cache_);
}

// Here n is the number of weights, not of observations, which come from sample_count_.
bool glm_loss_objective::prefers_structured_hessian(long n) const {
  return glmalo::choose_aloocv_form({.weights = n, .predictors = predictor_count_, .observations = sample_count_}) ==
         glmalo::aloocv_form::sample_space;
}

// Failure is reported as a null pointer, possibly after the gradient has been written.
std::unique_ptr<optb::structured_hessian>
glm_loss_objective::compute_gradient_structured_hessian(optj::point_view w, optj::evaluation_state* base,
                                                        optj::gradient_view gradient) {
  auto& state = static_cast<glm_loss_evaluation_state&>(*base);
  if (!compute_link_derivatives(loss_link_, target_vector_, state)) return nullptr;
  if (!glma::compute_loss_gradient(*regularizer_, feature_matrix_, state.derivative1_matrix.cview(),
                                   lambda_vector_.cview(), w, gradient))
    return nullptr;
  long m = w.size();
  n_array<double, 1> diagonal(shape<1>{m}, 0.0);
  auto status = regularizer_->compute_grad2_weight_vector(lambda_vector_.cview(), w, diagonal.view());
  if (status == mdlr::regularizer_status::failure) return nullptr;
  // Any status besides failure and computed counts as no regularizer curvature, and the reset
  // discards whatever the call may have left in the vector.
  if (status != mdlr::regularizer_status::computed) diagonal = 0.0;
  // A NaN or infinity in either part of the Hessian ends the evaluation here, before a structure
  // is built on it.
  if (!narpty::all_finite(diagonal) || !narpty::all_finite(state.derivative2_matrix)) return nullptr;
  return std::make_unique<glma::sample_space_hessian>(
      feature_matrix_, state.derivative2_matrix.cview(), std::move(diagonal),
      patchwork_cache_ != nullptr ? &patchwork_cache_->sample_gram : nullptr,
      loss_link_.has_shift_invariant_loss());
}

} // namespace telka::glmj
