#include "computation_server/engine/fit_glm_request_processing.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/system/panic.hpp"
#include "computation_server/engine/hyperparameter_utility.hpp"
#include "computation_server/engine/loss_link_utility.hpp"
#include "computation_server/engine/memory_validation.hpp"
#include "computation_server/engine/request_validation.hpp"
#include "glm/model/glm_classification_model_descriptor.hpp"
#include "glm/model/glm_regression_model_descriptor.hpp"
#include "glm/objective/glm_aloocv_objective.hpp"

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

// The fit's workspace from the request's extents, refused before anything
// is allocated when the machine cannot hold it. Every class has a predictor
// row and a weight per class variable, which bounds the link's layout from
// above.
void validate_fit_memory(csvpv1::fit_glm_request const& request, double classes, std::string_view description) {
  double n = static_cast<double>(request.feature_matrix.rows());
  double variables = static_cast<double>(request.feature_matrix.columns()) + (request.with_bias ? 1.0 : 0.0);
  double hyperparameters = std::max(1.0, static_cast<double>(request.hyperparameter_vector.size()));
  validate_memory_need(
      glmj::estimate_aloocv_workspace_bytes(classes * variables, classes, n, variables, hyperparameters),
      description);
}

// The number of distinct finite labels.
double count_classes(n_array_view<double const, 1> labels) {
  std::vector<double> sorted;
  sorted.reserve(static_cast<std::size_t>(labels.extent()));
  for (long i = 0; i < labels.extent(); ++i)
    if (std::isfinite(labels(i))) sorted.push_back(labels(i));
  std::sort(sorted.begin(), sorted.end());
  return static_cast<double>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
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
  validate_fit_memory(request, 1.0, "the regression fit");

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
  validate_fit_memory(request, count_classes(request.target_vector), "the classification fit");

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
