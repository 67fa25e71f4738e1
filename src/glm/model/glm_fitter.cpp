#include "glm/model/glm_fitter.hpp"

#include <stdexcept>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/panic.hpp"
#include "fmt/format.h"
#include "glm/objective/ridge_aloocv_objective.hpp"
#include "linear_algebra/product/trace.hpp"
#include "model/regularizer/regularizer.hpp"
#include "n_array/expression/reduction.hpp"

namespace telka::glmm {

namespace {

// The weight layout needs D classes of p' variables with a last class that
// is full or one variable short; with one variable per class (the bias
// alone) the short last class has none.
void check_weight_layout(long variables, long weights, long classes) {
  bool valid = weights == classes * variables || weights == classes * variables - 1;
  if (!valid)
    TELKA_PANIC(fmt::format("{} weights do not form {} classes of {} variables", weights, classes, variables));
}

// Model, per-observation losses and their mean at the objective's state at theta.
void finish(glm_fit_result& result, std::shared_ptr<mdll::multilinear_loss_link const> const& link,
            mdlpre::model_normalizer const& normalizer, glmj::dense_aloocv_objective const& objective,
            n_array_view<double const, 1> theta, optj::evaluation_state& final_state) {
  auto const& state = objective.complete_inner_optimum(theta, final_state);
  set_glm_model(result.model, link, normalizer, state.inner_result.x.cview());
  result.aloocv_loss_vector = state.loo_loss_vector.cview();
  long n = result.aloocv_loss_vector.size();
  result.aloocv_value = naro::stable_sum_elements(result.aloocv_loss_vector) / static_cast<double>(n);
}

// The model needs weights, laid out as the link's classes of the
// normalizer's variables.
void check_model_shape(mdlpre::model_normalizer const& normalizer, mdll::multilinear_loss_link const& link,
                       mdlr::regularizer const& regularizer) {
  long variables = normalizer.num_features();
  if (variables == 0 || regularizer.domain_extent() == 0) throw std::invalid_argument("the model has no weights to fit");
  check_weight_layout(variables, regularizer.domain_extent(), link.domain_extent());
}

} // namespace

void glm_fitter::fit(glm_fit_result& result, std::shared_ptr<mdll::multilinear_loss_link const> const& link,
                     std::shared_ptr<mdlr::regularizer const> const& regularizer, n_array_view<double const, 2> x,
                     n_array_view<double const, 1> y) const {
  check_problem_shape(x, y);
  auto scope = make_scoped_allocator();
  fit_normalized(result, link, regularizer, normalizer_->transform_feature_matrix(scope, x), y);
}

void glm_fitter::fit_normalized(glm_fit_result& result, std::shared_ptr<mdll::multilinear_loss_link const> const& link,
                                std::shared_ptr<mdlr::regularizer const> const& regularizer,
                                n_array_view<double, 2> features, n_array_view<double const, 1> y) const {
  if (features.rows() != y.size() || features.columns() != normalizer_->num_features())
    TELKA_PANIC("the normalized features do not match the problem");
  check_model_shape(*normalizer_, *link, *regularizer);
  auto scope = make_scoped_allocator();
  // The normalized features, one row per observation: the objective reads
  // them as they are or transposes them in their own buffer into observations
  // as columns, so that every product it runs has contiguous columns.
  auto targets = normalizer_->transform_target_vector(scope, y);
  long q = regularizer->num_hyperparameters();
  result.hyperparameter_vector.resize(q);
  result.hyperparameter_vector = 0.0;
  auto objective = glmj::make_aloocv_objective(options_->inner_optimizer, *link, *regularizer, features, targets);

  if (options_->hyperparameter_specifier) {
    auto state = objective->make_evaluation_state();
    options_->hyperparameter_specifier(result.hyperparameter_vector.view());
    auto theta = result.hyperparameter_vector.cview();
    if (!objective->compute_evaluation_state(theta, state.get())) {
      TELKA_PANIC("objective undefined");
    }
    // The value needs finite losses at the ALO predictors.
    if (!objective->compute_value(theta, state.get(), result.aloocv_value)) {
      TELKA_PANIC("objective undefined");
    }
    finish(result, link, *normalizer_, *objective, theta, *state);
    return;
  }
  search_hyperparameters(result, *objective, link, *regularizer);
}

void check_problem_shape(n_array_view<double const, 2> x, n_array_view<double const, 1> y) {
  if (x.rows() == 0) throw std::invalid_argument("the feature matrix has no observations");
  if (x.rows() != y.size()) {
    throw std::invalid_argument(
        fmt::format("the feature matrix has {} observations but the target vector has {}", x.rows(), y.size()));
  }
}

// The hyperparameters minimize the ALO-CV loss, from the regularizer's start
// point. Whether the outer minimization converged is not consulted, and its
// optimizer errors end the fit: the optimum point, its evaluation state (the
// inner fit there) and the optimizer's record go into the result.
//
// Each evaluation of the objective fits the weights anew. The objective
// starts that inner fit at the inner optimum of the last accepted
// hyperparameter point (the optimizer rebases it after the start point and
// after every accepted step), so along the outer path every inner fit starts
// close to its optimum; the first one starts at zero weights. A trial point
// that the outer optimizer rejects leaves the start where it was.
//
// A provider of hyperparameters other than the specifier is reserved and not
// supported: with one set (and no specifier) the fit fails before anything is
// minimized.
void glm_fitter::search_hyperparameters(glm_fit_result& result, glmj::dense_aloocv_objective& objective,
                                        std::shared_ptr<mdll::multilinear_loss_link const> const& link,
                                        mdlr::regularizer const& regularizer) const {
  if (options_->reserved_provider) {
    TELKA_PANIC("not implemented yet");
  }
  result.optimizer_result.emplace();
  long q = result.hyperparameter_vector.size();
  regularizer.compute_init_hyperparameter_vector(result.hyperparameter_vector.view(), q);
  opttr::optimizer outer(options_->outer_optimizer, nullptr);
  outer.minimize(objective, result.hyperparameter_vector.cview(), *result.optimizer_result);
  // A search that ends exactly where it started took no step: the criterion
  // is flat to rounding there (or undefined around it), and the start is no
  // minimum it found.
  bool moved = false;
  for (long i = 0; i < q; ++i) moved = moved || result.optimizer_result->x[i] != result.hyperparameter_vector[i];
  if (q > 0 && !moved) {
    TELKA_PANIC("the hyperparameter search cannot move from its start: the ALO-CV criterion is flat to rounding there");
  }
  result.hyperparameter_vector = result.optimizer_result->x.cview();
  finish(result, link, *normalizer_, objective, result.hyperparameter_vector.cview(),
         *result.optimizer_result->evaluation_state);
}

} // namespace telka::glmm
