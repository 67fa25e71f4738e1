#include "computation_server/engine/fit_glm_request_processing.hpp"

#include <utility>

#include "base/system/panic.hpp"
#include "computation_server/engine/hyperparameter_utility.hpp"
#include "computation_server/engine/loss_link_utility.hpp"
#include "computation_server/engine/request_validation.hpp"
#include "glm/model/glm_classification_model_descriptor.hpp"
#include "glm/model/glm_regression_model_descriptor.hpp"

namespace telka::csven {

namespace {

// Checked before anything is built: the dense fit has only the ridge penalty.
void check_dense_regularizer(csvpv1::regularizer_t regularizer) {
  if (regularizer != csvpv1::regularizer_t::ridge) {
    TELKA_PANIC("unsupported regularizer");
  }
}

template <class Options>
void set_request_options(Options& options, csvpv1::fit_glm_request const& request) {
  options.loss_link_factory = make_loss_link_factory(request.loss_link);
  // The specifier keeps a view of the request's values; the request outlives
  // the fit.
  make_hyperparameter_specifier(options.fit.hyperparameter_specifier, request.hyperparameter_vector);
}

// The response owns copies of the result's arrays, on the default resource.
csvpv1::fit_glm_response make_fit_glm_response(glmm::glm_fit_result const& result) {
  csvpv1::fit_glm_response response;
  response.hyperparameter_vector = n_array<double, 1>(result.hyperparameter_vector.cview());
  response.aloocv_value = result.aloocv_value;
  response.aloocv_loss_vector = n_array<double, 1>(result.aloocv_loss_vector.cview());
  // The model holds one row per linear predictor; the response one row per
  // feature.
  auto const& weights = result.model.weight_matrix;
  response.weight_matrix = n_array<double, 2>(weights.columns(), weights.rows());
  for (long k = 0; k < weights.rows(); ++k) {
    for (long j = 0; j < weights.columns(); ++j) {
      response.weight_matrix(j, k) = weights(k, j);
    }
  }
  response.bias_vector = n_array<double, 1>(result.model.bias_vector.cview());
  return response;
}

} // namespace

void process_fit_glm_request(csvpv1::response& response, csvpv1::fit_glm_request const& request) {
  if (is_regression_loss_link(request.loss_link)) {
    process_fit_glm_regression_request(response, request);
  } else {
    process_fit_glm_classification_request(response, request);
  }
}

void process_fit_glm_regression_request(csvpv1::response& response, csvpv1::fit_glm_request const& request) {
  check_dense_regularizer(request.regularizer);
  validate_fit_glm_request(request);

  glmm::glm_regression_model_options options;
  set_request_options(options, request);
  options.normalizer.center_target = false;
  options.normalizer.center_features = request.normalize_features;
  options.normalizer.with_bias = request.with_bias;
  options.normalizer.rescale_target = false;
  options.normalizer.rescale_features = request.normalize_features;

  glmm::glm_regression_model_descriptor descriptor(std::move(options));
  glmm::glm_regression_fit_result result;
  descriptor.fit(result, request.feature_matrix, request.target_vector);
  response = make_fit_glm_response(result);
}

void process_fit_glm_classification_request(csvpv1::response& response, csvpv1::fit_glm_request const& request) {
  check_dense_regularizer(request.regularizer);
  validate_fit_glm_request(request);
  validate_class_labels("target_vector", request.target_vector);

  glmm::glm_classification_model_options options;
  set_request_options(options, request);
  options.normalizer.center_features = request.normalize_features;
  options.normalizer.rescale_features = request.normalize_features;
  options.normalizer.with_bias = request.with_bias;
  // The class count is that of the distinct labels, and the labels become
  // class indexes, as the multinomial link needs.
  options.normalizer.num_classes = 0;
  options.normalizer.sign_targets = false;

  glmm::glm_classification_model_descriptor descriptor(std::move(options));
  glmm::glm_classification_fit_result result;
  descriptor.fit(result, request.feature_matrix, request.target_vector);
  response = make_fit_glm_response(result);
}

} // namespace telka::csven
