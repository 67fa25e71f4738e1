/*
 * Fits a logistic model under the Jeffreys prior to a request's samples and answers with the
 * weights and the Hessian. The request is validated first, then its features are transposed into
 * sample columns in scoped memory, and the fit writes its results through views into arrays that
 * are finally moved into the response.
 */
#include "computation_server/engine/fit_glm_map_request_processing.hpp"

#include <utility>

#include "computation_server/engine/request_validation.hpp"
#include "computation_server/engine/sample_columns.hpp"
#include "glm/model/glm_fit_options.hpp"
#include "glm/model/jeffreys_logistic_model.hpp"

namespace telka::csven {

void validate_fit_glm_map_request(csvpv1::fit_glm_map_request const& request) {
  auto const& features = request.feature_matrix;
  validate_sample_count("feature_matrix", features, "target_vector", request.target_vector);
  validate_has_samples("feature_matrix", features);
  validate_has_features("feature_matrix", features);
  // Equality passes here: 4 samples of 4 features are accepted, 3 of 4 are refused.
  validate_samples_cover_features("feature_matrix", features);
}

void process_fit_glm_map_request(csvpv1::response& response, csvpv1::fit_glm_map_request const& request) {
  validate_fit_glm_map_request(request);
  auto const& features = request.feature_matrix;
  long n = features.rows();
  long d = features.columns();

  auto scope = make_scoped_allocator();
  auto x = transpose_to_sample_columns(scope, features, n);

  // These two arrays own the results and are not drawn from scope, because they live on in the
  // response after the scope has ended.
  n_array<double, 1> weights(d);
  n_array<double, 2, linb::symmetric_structure> hessian(d, d);
  // The GLM trust-region settings, with a target gradient tolerance of 1e-3.
  glmjfm::model_options options{.optimizer = glmm::make_glm_optimizer_options(1e-3)};
  glmjfm::model_descriptor descriptor(options);
  glmjfm::model model{.weights = weights.view(), .hessian = hessian.view()};
  descriptor.fit(model, x, request.target_vector);

  csvpv1::fit_glm_map_response result;
  result.weight_vector = std::move(weights);
  result.hessian_matrix = std::move(hessian);
  response = std::move(result);
}

} // namespace telka::csven
