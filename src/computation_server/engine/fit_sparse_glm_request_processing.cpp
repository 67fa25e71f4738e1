#include "computation_server/engine/fit_sparse_glm_request_processing.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <variant>
#include <vector>

#include "base/math/floating_point.hpp"
#include "base/system/panic.hpp"
#include "computation_server/engine/loss_link_utility.hpp"
#include "computation_server/engine/memory_validation.hpp"
#include "computation_server/engine/regularizer_utility.hpp"
#include "computation_server/engine/request_validation.hpp"
#include "glm/regularizer/standard_regularizer_factory.hpp"
#include "glm/sparse_model/classification_model_descriptor.hpp"
#include "glm/sparse_model/fit_workspace.hpp"
#include "glm/sparse_model/regression_model_descriptor.hpp"
#include "n_array/expression/reduction.hpp"
#include "trust_region/optimization/trust_region_adjuster.hpp"

namespace telka::csven {

namespace {

using pseudo_factory = glmr::standard_regularizer_factory<mdlsr::pseudo_regularizer>;

// The fixed optimizer settings of every sparse fit.
glmso::region_optimizer_options make_optimizer_options() {
  return {
      .weight_optimizer =
          {
              .termination =
                  {
                      .diagonal_threshold = 1e-6,
                      .acceptable_gradient_tolerance = 0.1,
                      .target_gradient_tolerance = 1e-10,
                  },
              .step_searcher = {},
              .trust_region_adjuster = opttrs::standard_trust_region_adjuster_options,
          },
      .hyperparameter_optimizer =
          {
              .initial_penalty = 1.0,
              .termination =
                  {
                      .diagonal_threshold = 1e-5,
                      .acceptable_gradient_tolerance = 0.1,
                      .target_gradient_tolerance = 1e-5,
                      .target_constraint_tolerance = 1e-5,
                      .acceptable_constraint_tolerance = 1e-4,
                  },
              .step_searcher =
                  {
                      .solver =
                          {
                              .step_searcher = {.solver = {}, .penalty_step_radius_fraction = 0.8},
                              .termination =
                                  {
                                      .diagonal_threshold = 1e-5,
                                      .acceptable_gradient_tolerance = 0.1,
                                      .target_gradient_tolerance = 1e-5,
                                      .target_constraint_tolerance = 1e-9,
                                      .acceptable_constraint_tolerance = 1e-4,
                                  },
                              .stall_tolerance = 1e-10,
                          },
                      .minimum_radius = 1e-5,
                      .penalty_step_radius_fraction = 0.8,
                  },
          },
      .region_starter =
          {
              .threshold = 1e-6,
              .step = 1e-4,
              .growth_factor = 5.0,
              .max_attempts = 10,
          },
  };
}

// The two callables the fit accepts but never calls: the request's
// hyperparameters and warm start do not change the fit.
template <class Options>
void set_unused_callables(Options& options, csvpv1::fit_glm_request const& request) {
  if (request.hyperparameter_vector.extent() > 0) {
    n_array_view<double const, 1> given = request.hyperparameter_vector.cview();
    options.fit.hyperparameter_initializer = [given](n_array_view<double, 1> out) {
      if (out.extent() != given.extent()) TELKA_PANIC("unexpected");
      std::copy(given.begin(), given.end(), out.begin());
    };
  }
  csvpv1::warm_start_t const* warm_start = &request.warm_start;
  options.fit.warm_start_provider = [warm_start](n_array<double, 1>& values, n_array<long, 1>& indices) {
    if (auto const* sparse = std::get_if<csvpv1::sparse_vector>(warm_start)) {
      values = sparse->values.cview();
      indices = sparse->indices.cview();
    } else if (std::get<n_array<double, 1>>(*warm_start).extent() > 0) {
      TELKA_PANIC("not implemented");
    }
  };
}

// The request's data before anything is built from it: finite features (a
// NaN would be dropped by the sign-region bookkeeping and the fit answered
// as if the feature were absent), and at least two samples (with one, every
// leave-one-out fit has no data and the criterion is a rounding artefact).
void validate_sparse_fit_data(csvpv1::fit_glm_request const& request) {
  validate_fit_glm_request(request);
  if (request.feature_matrix.rows() < 2) {
    throw invalid_request_error("feature_matrix has 1 row: the leave-one-out criterion needs at least two samples");
  }
  validate_finite("feature_matrix", request.feature_matrix);
}

// Normalized features are invariant under a common scale, so features far
// from order one (down to subnormal values, whose centred column norms would
// lose their digits) are fitted in units brought to order one by a power of
// two 2^e, which changes only exponents; the weights are mapped back by the
// same power. e = 0 when the features are not normalized (the penalties are
// then in the features' units) or their root mean square already lies in
// [2^-4, 2^4): a power of two would change no digit of the fit there, and
// the scaled copy would be one more matrix of the request's size.
int feature_unit_exponent(csvpv1::fit_glm_request const& request) {
  auto const& x = request.feature_matrix;
  if (!request.normalize_features || x.size() == 0) return 0;
  double rms = lino::compute_scaled_norm2(n_array_view<double const, 1>(x.data(), x.size()), 0.0) /
               std::sqrt(static_cast<double>(x.size()));
  if (!(rms > 0.0 && rms <= DBL_MAX)) return 0;
  int e = std::ilogb(rms);
  if (e >= -4 && e < 4) return 0;
  return -e;
}

// The fit's workspace from the request's extents, refused before anything is
// allocated when the machine cannot hold it: the structures of the fit once
// every weight is on, over the two hyperparameters, and the copy of the
// features scaled to order one when they are far from it.
void validate_sparse_fit_memory(csvpv1::fit_glm_request const& request, double classes, bool regression,
                                std::string_view description) {
  double n = static_cast<double>(request.feature_matrix.rows());
  double variables = static_cast<double>(request.feature_matrix.columns()) + (request.with_bias ? 1.0 : 0.0);
  constexpr double hyperparameters = 2.0;
  double scaled = feature_unit_exponent(request) != 0 ? 8.0 * static_cast<double>(request.feature_matrix.size()) : 0.0;
  validate_memory_need(
      glmsm::estimate_fit_workspace_bytes(classes, variables, n, hyperparameters, regression) + scaled, description);
}

} // namespace

void validate_fit_sparse_glm_regression_request(csvpv1::fit_glm_request const& request) {
  validate_sparse_fit_data(request);
  validate_finite("target_vector", request.target_vector);
  validate_sparse_fit_memory(request, 1.0, true, "the regression fit");
}

void validate_fit_sparse_glm_classification_request(csvpv1::fit_glm_request const& request) {
  validate_sparse_fit_data(request);
  validate_class_labels("target_vector", request.target_vector);
  validate_sparse_fit_memory(request, count_classes(request.target_vector), false, "the classification fit");
}

namespace {

// x 2^e for every value (2^e itself may not be representable: e reaches 1074
// for subnormal features).
void scale_by_power_of_two(double* values, long count, int exponent) {
  for (long i = 0; i < count; ++i) values[i] = std::ldexp(values[i], exponent);
}

// The weights in the request's units: w 2^e for features scaled by 2^e (and
// targets by 2^(2m), e less 2m).
sparse_matrix<double> restore_feature_units(sparse_matrix<double> const& weights, int exponent) {
  n_array<double, 1> values(weights.values().cview());
  scale_by_power_of_two(values.data(), values.size(), exponent);
  return sparse_matrix<double>(weights.rows(), weights.columns(), std::move(values),
                               n_array<long, 1>(weights.column_indices().cview()),
                               n_array<long, 1>(weights.row_offsets().cview()));
}

// Regression targets far from order one. The hyperparameter search starts
// where the first weight turns on and its tolerances hold for data of order
// one; with targets of 2e2 the walk stopped at a region of ten times the
// error it reaches on the same targets scaled to order one. A fit on y 2^(2m)
// is the fit on y with weights and bias times 2^(2m), lasso hyperparameters
// alpha times 2^m (the lasso term alpha^2 |w| scales as the loss, like
// 2^(4m), only so), ridge hyperparameters unchanged and losses times 2^(4m),
// all exact. Targets whose root mean square lies in [2^-4, 2^4) are fitted
// as they are (m = 0); others are brought into [1, 4).
int target_unit_half_exponent(n_array_view<double const, 1> y) {
  if (y.extent() == 0) return 0;
  double rms = lino::compute_scaled_norm2(y, 0.0) / std::sqrt(static_cast<double>(y.extent()));
  if (!(rms > 0.0 && rms <= DBL_MAX)) return 0;
  int e = std::ilogb(rms);
  if (e >= -4 && e < 4) return 0;
  return -static_cast<int>(std::floor(e / 2.0));
}

// The hyperparameters, bias, ALO-CV value and losses of a regression fitted
// on targets scaled by 2^(2m), in the request's units; the weights are
// mapped with the features' power.
void restore_target_units(n_array<double, 1>& hyperparameters, n_array<double, 1>& bias, double& value,
                          n_array<double, 1>& losses, int m) {
  long lasso = hyperparameters.extent() / 2;
  scale_by_power_of_two(hyperparameters.data(), lasso, -m);
  scale_by_power_of_two(bias.data(), bias.size(), -2 * m);
  value = std::ldexp(value, -4 * m);
  scale_by_power_of_two(losses.data(), losses.size(), -4 * m);
}

// What every arm shares: the model's storage, the fit and the response.
// `target_half_exponent` m: the regression targets are fitted times 2^(2m).
template <class Descriptor, class Result>
void fit_and_respond(csvpv1::response& response, Descriptor const& descriptor,
                     csvpv1::fit_glm_request const& request, int target_half_exponent = 0) {
  int exponent = feature_unit_exponent(request);
  n_array<double, 2> scaled_features;
  if (exponent != 0) {
    scaled_features = n_array<double, 2>(request.feature_matrix.cview());
    scale_by_power_of_two(scaled_features.data(), scaled_features.size(), exponent);
  }
  n_array_view<double const, 2> features = exponent != 0 ? scaled_features.cview() : request.feature_matrix.cview();

  sparse_matrix<double> weights;
  n_array<double, 1> bias;
  n_array<double, 1> hyperparameters;
  n_array<double, 1> losses(request.target_vector.extent());
  Result result;
  result.model = {.weight_matrix = &weights, .bias_vector = &bias};
  result.hyperparameter_vector = &hyperparameters;
  result.loss_vector = losses.view();
  n_array<double, 1> scaled_targets;
  if (target_half_exponent != 0) {
    scaled_targets = n_array<double, 1>(request.target_vector.cview());
    scale_by_power_of_two(scaled_targets.data(), scaled_targets.size(), 2 * target_half_exponent);
  }
  n_array_view<double const, 1> targets =
      target_half_exponent != 0 ? scaled_targets.cview() : request.target_vector.cview();
  descriptor.fit(result, features, targets);

  int weight_exponent = exponent - 2 * target_half_exponent;
  if (weight_exponent != 0) weights = restore_feature_units(weights, weight_exponent);
  if (target_half_exponent != 0) restore_target_units(hyperparameters, bias, result.value, losses, target_half_exponent);
  // A fit of features too small for their scale to be represented answers
  // weights that overflow; that is no success.
  if (!basmt::is_finite(result.value) || !narpty::all_finite(hyperparameters) ||
      !narpty::all_finite(weights.values()) || !narpty::all_finite(bias) || !narpty::all_finite(losses)) {
    TELKA_PANIC("the fit's results are not representable in the units of the request");
  }

  auto& answer = response.emplace<csvpv1::fit_sparse_glm_response>();
  answer.hyperparameter_vector = std::move(hyperparameters);
  answer.aloocv_value = result.value;
  answer.aloocv_loss_vector = std::move(losses);
  answer.weight_matrix = std::move(weights);
  answer.bias_vector = std::move(bias);
  answer.warm_start = n_array<double, 1>();
}

} // namespace

void process_fit_sparse_glm_request(csvpv1::response& response, csvpv1::fit_glm_request const& request) {
  if (is_regression_loss_link(request.loss_link)) {
    process_fit_sparse_glm_regression_request(response, request);
  } else {
    process_fit_sparse_glm_classification_request(response, request);
  }
}

void process_fit_sparse_glm_regression_request(csvpv1::response& response, csvpv1::fit_glm_request const& request) {
  glmsm::regression_model_options options;
  options.fit.optimizer = make_optimizer_options();
  options.loss_link_factory = make_loss_link_factory(request.loss_link);
  pseudo_factory factory(glmr::bias_penalty::none, make_sparse_regularizer_factory_function(request.regularizer));
  options.regularizer_factory = &factory;
  validate_fit_sparse_glm_regression_request(request);
  options.normalizer.center_target = false;
  options.normalizer.center_features = request.normalize_features;
  options.normalizer.with_bias = request.with_bias;
  options.normalizer.rescale_target = false;
  options.normalizer.rescale_features = request.normalize_features;
  set_unused_callables(options, request);
  glmsm::regression_model_descriptor descriptor(options);
  fit_and_respond<glmsm::regression_model_descriptor, glmsm::regression_fit_result>(
      response, descriptor, request, target_unit_half_exponent(request.target_vector));
}

void process_fit_sparse_glm_classification_request(csvpv1::response& response,
                                                   csvpv1::fit_glm_request const& request) {
  glmsm::classification_model_options options;
  options.fit.optimizer = make_optimizer_options();
  options.loss_link_factory = make_loss_link_factory(request.loss_link);
  pseudo_factory factory(glmr::bias_penalty::none, make_sparse_regularizer_factory_function(request.regularizer));
  options.regularizer_factory = &factory;
  validate_fit_sparse_glm_classification_request(request);
  options.normalizer.center_features = request.normalize_features;
  options.normalizer.rescale_features = request.normalize_features;
  options.normalizer.with_bias = request.with_bias;
  options.normalizer.num_classes = 0;
  options.normalizer.sign_targets = false;
  set_unused_callables(options, request);
  glmsm::classification_model_descriptor descriptor(options);
  fit_and_respond<glmsm::classification_model_descriptor, glmsm::classification_fit_result>(response, descriptor,
                                                                                          request);
}

} // namespace telka::csven
