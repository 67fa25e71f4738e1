#include "glm/objective/ridge_aloocv_objective.hpp"

#include "base/math/floating_point.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "linear_algebra/product/trace.hpp"
#include "n_array/expression/reduction.hpp"

namespace telka::glmj {

ridge_aloocv_objective::ridge_aloocv_objective(glmalo::ridge_factorization&& factorization,
                                               mdll::multilinear_loss_link const& link,
                                               n_array_view<double const, 1> target_vector)
    : factorization_(std::move(factorization)), loss_link_(&link), target_vector_(target_vector) {}

ridge_aloocv_objective::~ridge_aloocv_objective() = default;

std::unique_ptr<optj::evaluation_state> ridge_aloocv_objective::make_evaluation_state() const {
  return std::make_unique<ridge_aloocv_evaluation_state>();
}

// The leave-one-out residuals rho_i = (y_i - u_i) / (1 - h_i) with their
// derivatives, and the ALO predictors u~_i = y_i - rho_i. The derivatives
// cost no more than the residuals alone: both come from one pass over the
// rotated features. The weights are left to compute_inner_optimum.
bool ridge_aloocv_objective::compute_evaluation_state(optj::point_view theta, optj::evaluation_state* base) const {
  bassy::check_interruption();
  auto& state = static_cast<ridge_aloocv_evaluation_state&>(*base);
  long n = target_vector_.extent();
  state.loo_loss_vector.resize(0);
  state.inner_result.x.resize(0);
  auto scope = make_scoped_allocator();
  n_array<double, 2> residuals(n, 3, &scope), complements(n, 3, &scope);
  state.loo_residual_matrix.resize(n, 3);
  if (!glmalo::compute_ridge_fit(factorization_, theta[0], target_vector_, residuals.view(), complements.view()))
    return false;
  if (!glmalo::compute_ridge_loo_residuals(residuals.cview(), complements.cview(), state.loo_residual_matrix.view()))
    return false;
  state.loo_predictor_matrix.resize(1, n);
  for (long i = 0; i < n; ++i) state.loo_predictor_matrix(0, i) = target_vector_(i) - state.loo_residual_matrix(i, 0);
  // Where the inner fit would have no finite optimum (a target that is not
  // finite, say) the point is undefined, as it is for the general objective.
  return narpty::all_finite(state.loo_predictor_matrix);
}

void ridge_aloocv_objective::compute_inner_optimum(optj::point_view theta, glm_aloocv_evaluation_state& state) const {
  state.inner_result.x.resize(factorization_.weight_count);
  glmalo::compute_ridge_weights(factorization_, theta[0], state.inner_result.x.view());
}

bool ridge_aloocv_objective::compute_value(optj::point_view, optj::evaluation_state* base, double& value) {
  auto& state = static_cast<glm_aloocv_evaluation_state&>(*base);
  state.loo_loss_vector.resize(target_vector_.extent());
  if (!loss_link_->compute_value_vector(nullptr, target_vector_, state.loo_predictor_matrix.cview(),
                                        state.loo_loss_vector))
    return false;
  value = naro::stable_sum_elements(state.loo_loss_vector);
  return basmt::is_finite(value);
}

bool ridge_aloocv_objective::compute_gradient_hessian(optj::point_view theta, optj::evaluation_state* base,
                                                      optj::gradient_view gradient, optj::hessian_view hessian) {
  auto const& state = static_cast<ridge_aloocv_evaluation_state const&>(*base);
  double g = 0.0, h = 0.0;
  glmalo::compute_ridge_press_derivatives(theta[0], state.loo_residual_matrix.cview(), g, h);
  gradient[0] = g;
  hessian(0, 0) = h;
  return basmt::is_finite(g) && basmt::is_finite(h);
}

glm_aloocv_evaluation_state const& ridge_aloocv_objective::complete_inner_optimum(optj::point_view theta,
                                                                                 optj::evaluation_state& state) const {
  auto& aloocv_state = static_cast<glm_aloocv_evaluation_state&>(state);
  compute_inner_optimum(theta, aloocv_state);
  return aloocv_state;
}

std::unique_ptr<dense_aloocv_objective> make_aloocv_objective(opttr::optimizer_options const& inner_options,
                                                              mdll::multilinear_loss_link const& link,
                                                              mdlr::regularizer const& regularizer,
                                                              n_array_view<double, 2> observation_rows,
                                                              n_array_view<double const, 1> target_vector) {
  // Ridge regression's inner Hessian does not depend on the weights: one
  // factorization answers every hyperparameter point, where the general
  // objective runs an inner fit per point.
  if (auto factorization =
          glmalo::make_ridge_factorization_in_place(link, regularizer, observation_rows, target_vector))
    return std::make_unique<ridge_aloocv_objective>(std::move(*factorization), link, target_vector);
  // The sample space changed the rows, and it is chosen where the general
  // computation's weight-space workspace is what the fit could not afford.
  if (glmalo::choose_aloocv_form(glmalo::describe_aloocv_request(link, regularizer, observation_rows.rows())) ==
      glmalo::aloocv_form::ridge_sample_space)
    TELKA_PANIC("the ridge fit has no factorization: the features are not finite or their Gram matrix has no "
                "eigendecomposition");
  n_array_view<double const, 2> features = lino::inplace_transpose(observation_rows);
  return std::make_unique<glm_aloocv_objective>(inner_options, link, regularizer, features, target_vector);
}

} // namespace telka::glmj
