#include "computation_server/engine/fit_sparse_glm_request_processing.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/system/panic.hpp"
#include "computation_server/engine/loss_link_utility.hpp"
#include "computation_server/engine/regularizer_utility.hpp"
#include "computation_server/engine/request_validation.hpp"
#include "glm/regularizer/standard_regularizer_factory.hpp"
#include "glm/sparse_model/classification_model_descriptor.hpp"
#include "glm/sparse_model/regression_model_descriptor.hpp"

namespace telka::csven {

namespace {

using pseudo_factory = glmr::standard_regularizer_factory<mdlsr::pseudo_regularizer>;

// The fixed optimizer settings of every sparse fit.
glmso::region_optimizer_options make_optimizer_options() {
  glmso::region_optimizer_options o{};
  o.weight_optimizer.termination = {1e-6, 0.1, 1e-10};
  o.weight_optimizer.trust_region_adjuster = {0.0, 0.25, 0.75, 0.25, 2.0, 2.220446049250313e-15};
  auto& h = o.hyperparameter_optimizer;
  h.initial_penalty = 1.0;
  h.termination = {1e-5, 0.1, 1e-5, 1e-5, 1e-4};
  h.step_searcher.solver.step_searcher.penalty_step_radius_fraction = 0.8;
  h.step_searcher.solver.termination = {1e-5, 0.1, 1e-5, 1e-9, 1e-4};
  h.step_searcher.solver.stall_tolerance = 1e-10;
  h.step_searcher.minimum_radius = 1e-5;
  h.step_searcher.penalty_step_radius_fraction = 0.8;
  o.region_starter = {1e-6, 1e-4, 5.0, 10};
  return o;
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

// What every arm shares: the model's storage, the fit and the response.
template <class Descriptor, class Result>
void fit_and_respond(csvpv1::response& response, Descriptor const& descriptor,
                     csvpv1::fit_glm_request const& request) {
  sparse_matrix<double> weights;
  n_array<double, 1> bias;
  n_array<double, 1> hyperparameters;
  n_array<double, 1> losses(request.target_vector.extent());
  Result result;
  result.model = {&weights, &bias};
  result.hyperparameter_vector = &hyperparameters;
  result.loss_vector = losses.view();
  descriptor.fit(result, request.feature_matrix, request.target_vector);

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
  validate_fit_glm_request(request);
  options.normalizer.center_target = false;
  options.normalizer.center_features = request.normalize_features;
  options.normalizer.with_bias = request.with_bias;
  options.normalizer.rescale_target = false;
  options.normalizer.rescale_features = request.normalize_features;
  set_unused_callables(options, request);
  glmsm::regression_model_descriptor descriptor(options);
  fit_and_respond<glmsm::regression_model_descriptor, glmsm::regression_fit_result>(response, descriptor, request);
}

void process_fit_sparse_glm_classification_request(csvpv1::response& response,
                                                   csvpv1::fit_glm_request const& request) {
  glmsm::classification_model_options options;
  options.fit.optimizer = make_optimizer_options();
  options.loss_link_factory = make_loss_link_factory(request.loss_link);
  pseudo_factory factory(glmr::bias_penalty::none, make_sparse_regularizer_factory_function(request.regularizer));
  options.regularizer_factory = &factory;
  validate_fit_glm_request(request);
  validate_class_labels("target_vector", request.target_vector);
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
