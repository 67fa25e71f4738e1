#include "computation_server/engine/fit_glm_request_processing.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "base/math/floating_point.hpp"
#include "base/system/panic.hpp"
#include "computation_server/engine/hyperparameter_utility.hpp"
#include "computation_server/engine/loss_link_utility.hpp"
#include "computation_server/engine/memory_validation.hpp"
#include "computation_server/engine/request_validation.hpp"
#include "glm/algorithm/aloocv/ridge_aloocv.hpp"
#include "glm/model/glm_classification_model_descriptor.hpp"
#include "glm/model/glm_regression_model_descriptor.hpp"
#include "glm/objective/glm_aloocv_objective.hpp"
#include "n_array/expression/reduction.hpp"

namespace telka::csven {

namespace {

// Checked before anything is built: the dense fit has only the ridge penalty.
void check_dense_regularizer(csvpv1::regularizer_t regularizer) {
  if (regularizer != csvpv1::regularizer_t::ridge) {
    TELKA_PANIC("unsupported regularizer");
  }
}

template <class Options>
void set_request_options(Options& options, csvpv1::loss_link_t link,
                         n_array_view<double const, 1> hyperparameter_vector) {
  options.loss_link_factory = make_loss_link_factory(link);
  // The specifier keeps a view of the values; they outlive the fit.
  make_hyperparameter_specifier(options.fit.hyperparameter_specifier, hyperparameter_vector);
}

// The fit's workspace from the request's extents, refused before anything
// is allocated when the machine cannot hold it. The squared-error link with
// the ridge penalty takes the ridge factorization, in the form its extents
// choose (the bias, when there is one, is not penalized); the other links the
// general computation, where every class has a predictor row and a weight
// per class variable, which bounds the link's layout from above.
void validate_fit_memory(csvpv1::fit_glm_request const& request, double classes, std::string_view description) {
  double n = static_cast<double>(request.feature_matrix.rows());
  double features = static_cast<double>(request.feature_matrix.columns());
  double variables = features + (request.with_bias ? 1.0 : 0.0);
  double hyperparameters = std::max(1.0, static_cast<double>(request.hyperparameter_vector.size()));
  bool squared_error = request.loss_link != csvpv1::loss_link_t::multinomial_logistic &&
                       request.loss_link != csvpv1::loss_link_t::multinomial_logistic_baseline;
  validate_memory_need(
      squared_error
          ? glmalo::estimate_ridge_factorization_bytes(n, variables, features)
          : glmj::estimate_aloocv_workspace_bytes(classes * variables, classes, n, variables, hyperparameters),
      description);
}

} // namespace

void validate_fit_glm_regression_request(csvpv1::fit_glm_request const& request) {
  check_dense_regularizer(request.regularizer);
  validate_fit_glm_request(request);
  validate_fit_memory(request, 1.0, "the regression fit");
}

void validate_fit_glm_classification_request(csvpv1::fit_glm_request const& request) {
  check_dense_regularizer(request.regularizer);
  validate_fit_glm_request(request);
  validate_class_labels("target_vector", request.target_vector);
  validate_fit_memory(request, count_classes(request.target_vector), "the classification fit");
}

namespace {

// The units of the data. The hyperparameter search starts at the same point
// whatever the data's size, and its tolerances hold for data of order one;
// far from it the criterion is flat to rounding at the start, and the search
// stops there. So the fit runs on data brought to order one by powers of two
// (exact: only exponents change), and the answer is mapped back:
// a ridge fit on y b and X a has weights w a / b, bias c / b, hyperparameters
// theta a and losses l b^2 (classification losses do not scale). Normalized
// features need no scale of their own; class labels are never scaled.
struct unit_scales {
  double features = 1.0; // a
  double targets = 1.0;  // b
};

// The power of two that brings the root mean square of the values into [1, 2);
// 1 for values that are all zero or not all finite.
double unit_scale(double const* values, long count) {
  if (count == 0) return 1.0;
  double rms = lino::compute_scaled_norm2(n_array_view<double const, 1>(values, count), 0.0) /
               std::sqrt(static_cast<double>(count));
  if (!(rms > 0.0 && rms <= DBL_MAX)) return 1.0;
  return std::ldexp(1.0, -std::ilogb(rms));
}

// The request's arrays in the fit's units. A scaled array is a copy; one
// whose scale is 1 is read where the request holds it (a copy of the
// features, as large as the request, would cost a pass and fresh pages for
// nothing). The views refer to the request or to the copies here.
struct unit_problem {
  n_array<double, 2> scaled_features;
  n_array<double, 1> scaled_targets;
  n_array<double, 1> scaled_hyperparameters;
  n_array_view<double const, 2> feature_matrix;
  n_array_view<double const, 1> target_vector;
  n_array_view<double const, 1> hyperparameter_vector;
};

void set_unit_problem(unit_problem& unit, csvpv1::fit_glm_request const& request, unit_scales const& scales) {
  unit.feature_matrix = request.feature_matrix.cview();
  unit.target_vector = request.target_vector.cview();
  unit.hyperparameter_vector = request.hyperparameter_vector.cview();
  if (scales.features != 1.0) {
    unit.scaled_features = n_array<double, 2>(request.feature_matrix.cview());
    unit.scaled_features *= scales.features;
    unit.feature_matrix = unit.scaled_features.cview();
    unit.scaled_hyperparameters = n_array<double, 1>(request.hyperparameter_vector.cview());
    unit.scaled_hyperparameters *= scales.features;
    unit.hyperparameter_vector = unit.scaled_hyperparameters.cview();
  }
  if (scales.targets != 1.0) {
    unit.scaled_targets = n_array<double, 1>(request.target_vector.cview());
    unit.scaled_targets *= scales.targets;
    unit.target_vector = unit.scaled_targets.cview();
  }
}

void restore_units(csvpv1::fit_glm_response& response, unit_scales const& scales) {
  double a = scales.features, b = scales.targets;
  response.hyperparameter_vector /= a;
  response.weight_matrix *= a / b;
  response.bias_vector /= b;
  response.aloocv_value /= b * b;
  response.aloocv_loss_vector /= b * b;
  // Finite in the fit's units, a result may overflow in the request's.
  if (!basmt::is_finite(response.aloocv_value) || !narpty::all_finite(response.hyperparameter_vector) ||
      !narpty::all_finite(response.weight_matrix) || !narpty::all_finite(response.bias_vector) ||
      !narpty::all_finite(response.aloocv_loss_vector)) {
    TELKA_PANIC("the fit's results are not representable in the units of the request");
  }
}

// Classification targets are labels and keep their values.
enum class target_units { rescaled, as_given };

unit_scales choose_unit_scales(csvpv1::fit_glm_request const& request, target_units targets) {
  unit_scales scales;
  if (!request.normalize_features)
    scales.features = unit_scale(request.feature_matrix.data(), request.feature_matrix.size());
  if (targets == target_units::rescaled) scales.targets = unit_scale(request.target_vector.data(), request.target_vector.size());
  return scales;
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
  validate_fit_glm_regression_request(request);
  unit_scales scales = choose_unit_scales(request, target_units::rescaled);
  unit_problem unit;
  set_unit_problem(unit, request, scales);

  glmm::glm_regression_model_options options;
  set_request_options(options, request.loss_link, unit.hyperparameter_vector);
  options.normalizer.center_target = false;
  options.normalizer.center_features = request.normalize_features;
  options.normalizer.with_bias = request.with_bias;
  options.normalizer.rescale_target = false;
  options.normalizer.rescale_features = request.normalize_features;

  glmm::glm_regression_model_descriptor descriptor(std::move(options));
  glmm::glm_regression_fit_result result;
  descriptor.fit(result, unit.feature_matrix, unit.target_vector);
  csvpv1::fit_glm_response answer = make_fit_glm_response(result);
  restore_units(answer, scales);
  response = std::move(answer);
}

void process_fit_glm_classification_request(csvpv1::response& response, csvpv1::fit_glm_request const& request) {
  validate_fit_glm_classification_request(request);
  unit_scales scales = choose_unit_scales(request, target_units::as_given);
  unit_problem unit;
  set_unit_problem(unit, request, scales);

  glmm::glm_classification_model_options options;
  set_request_options(options, request.loss_link, unit.hyperparameter_vector);
  options.normalizer.center_features = request.normalize_features;
  options.normalizer.rescale_features = request.normalize_features;
  options.normalizer.with_bias = request.with_bias;
  // The class count is that of the distinct labels, and the labels become
  // class indexes, as the multinomial link needs.
  options.normalizer.num_classes = 0;
  options.normalizer.sign_targets = false;

  glmm::glm_classification_model_descriptor descriptor(std::move(options));
  glmm::glm_classification_fit_result result;
  descriptor.fit(result, unit.feature_matrix, unit.target_vector);
  csvpv1::fit_glm_response answer = make_fit_glm_response(result);
  restore_units(answer, scales);
  response = std::move(answer);
}

} // namespace telka::csven
