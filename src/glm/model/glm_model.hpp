#pragma once

#include <memory>
#include <optional>

#include "model/loss_link/multilinear_loss_link.hpp"
#include "model/preprocessing/classification_model_normalizer.hpp"
#include "model/preprocessing/model_normalizer.hpp"
#include "model/preprocessing/regression_model_normalizer.hpp"
#include "n_array/type/n_array.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"

namespace telka::glmm {

// A fitted model on the scale of the input features: predictor k of a
// feature vector x is weight_matrix(k, :) x + bias_vector[k].
struct glm_model {
  std::shared_ptr<mdll::multilinear_loss_link const> loss_link;
  n_array<double, 2> weight_matrix;  // D x p, bias excluded
  n_array<double, 1> bias_vector;    // D
};

struct glm_fit_result {
  glm_model model;
  n_array<double, 1> hyperparameter_vector;  // q: chosen or given
  double aloocv_value = 0.0;                 // mean of the per-observation ALO-CV losses
  n_array<double, 1> aloocv_loss_vector;     // n: l(y_i, u~_i)
  // The outer minimization, engaged only after a search.
  std::optional<opttr::optimizer_result> optimizer_result;
};

struct glm_regression_fit_result : glm_fit_result {
  mdlpre::regression_model_normalizer normalizer;
};

struct glm_classification_fit_result : glm_fit_result {
  mdlpre::classification_model_normalizer normalizer;
};

// Expresses the weights w (m, fitted on the normalized scale) on the input
// scale; a weight missing from a short last class counts as 0.
void set_glm_model(glm_model& model, std::shared_ptr<mdll::multilinear_loss_link const> const& link,
                   mdlpre::model_normalizer const& normalizer, n_array_view<double const, 1> w);

} // namespace telka::glmm
