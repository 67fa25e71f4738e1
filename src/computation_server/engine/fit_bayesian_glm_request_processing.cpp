/*
 * Fits Bayesian linear regression to a request's samples and answers with the posterior mean and
 * covariance of the weights and the noise variance. The features are transposed into sample
 * columns, reduced together with the targets to a problem descriptor, and the model is fitted from
 * that descriptor alone. Working arrays come from a scoped allocator, so the results are copied
 * into arrays of the response's own. A failed validation or a non-finite result throws before the
 * response is assigned.
 */
#include "computation_server/engine/fit_bayesian_glm_request_processing.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "computation_server/engine/request_validation.hpp"
#include "computation_server/engine/sample_columns.hpp"
#include "glm/bayesian/mean_model.hpp"

namespace telka::csven {

namespace {

glblm2::mean_model_options make_mean_model_options() {
  return {
      .integrator = {.solver = {.tolerance = 1e-6, .max_iterations = 10000},
                     .reserved_tolerance = 1e-10,
                     .reserved_max_iterations = 10000,
                     .reserved_ratio = 0.1,
                     .integrator = {.tolerance = 1e-6}},
  };
}

// Two samples leave the noise variance no degree of freedom, a response
// the least-squares fit explains exactly leaves the ridge strength no
// posterior: such results are refused rather than sent.
void check_finite(glblm2::mean_model const& model) {
  bool finite = std::isfinite(model.noise_variance);
  long p = model.posterior_mean.extent();
  for (long i = 0; i < p; ++i) {
    finite = finite && std::isfinite(model.posterior_mean(i));
    // Starting at j = i covers the triangle the model writes, 3 + 2 + 1 = 6 entries for p = 3; the
    // other triangle must not be read.
    for (long j = i; j < p; ++j) finite = finite && std::isfinite(model.covariance_matrix(j, i));
  }
  if (!finite) {
    throw std::runtime_error("the posterior of the weights or of the noise variance is not finite");
  }
}

} // namespace

void validate_fit_bayesian_glm_request(csvpv1::fit_bayesian_glm_request const& request) {
  auto const& features = request.feature_matrix;
  validate_sample_count("feature_matrix", features, "target_vector", request.target_vector);
  validate_has_samples("feature_matrix", features);
  validate_has_features("feature_matrix", features);
  // The comparison is strict: 5 samples of 5 features are refused, 6 of 5 pass.
  validate_samples_exceed_features("feature_matrix", features);
}

void process_fit_bayesian_glm_request(csvpv1::response& response, csvpv1::fit_bayesian_glm_request const& request) {
  validate_fit_bayesian_glm_request(request);
  auto const& features = request.feature_matrix;
  long n = features.rows();
  long p = features.columns();

  auto scope = make_scoped_allocator();
  auto x = transpose_to_sample_columns(scope, features, n);
  glblm2::fit_problem_descriptor problem;
  glblm2::compute_fit_problem_descriptor(problem, scope, x, request.target_vector);

  auto options = make_mean_model_options();
  glblm2::mean_model_descriptor descriptor(options);
  glblm2::mean_model model;
  // The model's arrays are sized for p features and drawn from scope here, before fit fills them.
  glblm2::setup_mean_model(model, scope, p);
  descriptor.fit(model, problem);
  check_finite(model);

  csvpv1::fit_bayesian_glm_response result;
  result.weight_vector = n_array<double, 1>(n_array_view<double const, 1>(model.posterior_mean));
  // The model writes the lower triangle; the response holds both.
  result.covariance_matrix = n_array<double, 2, linb::symmetric_structure>(p, p);
  double* covariance = result.covariance_matrix.data();
  for (long i = 0; i < p; ++i) {
    for (long j = i; j < p; ++j) {
      // Each entry is written to both mirrored offsets: with p = 3, i = 0 and j = 2 these are 2
      // and 6. On the diagonal the two offsets coincide.
      covariance[j + i * p] = model.covariance_matrix(j, i);
      covariance[i + j * p] = model.covariance_matrix(j, i);
    }
  }
  result.noise_variance = model.noise_variance;
  response = std::move(result);
}

} // namespace telka::csven
