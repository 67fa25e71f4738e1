#include "computation_server/engine/predict_bayesian_gp_regression_request_processing.hpp"

#include "computation_server/engine/bayesian_gp_predictor.hpp"
#include "computation_server/engine/covariance_function_utility.hpp"
#include "computation_server/engine/request_validation.hpp"
#include "computation_server/engine/result_validation.hpp"
#include "computation_server/engine/sample_columns.hpp"
#include "gaussian_process/bayesian_model/prediction.hpp"

namespace telka::csven {

void process_predict_bayesian_gp_regression_request(csvpv1::response& response,
                                                    csvpv1::predict_bayesian_gp_regression_request const& request) {
  // The predictor's extents are checked against its length and the request
  // before any of its arrays is read.
  auto extents = read_bayesian_gp_predictor_extents(request.predictor);
  validate_predict_bayesian_gp_regression_request(request, extents);
  auto scope = make_scoped_allocator();
  srzb::context context;
  bayesian_gp_predictor predictor;
  read_bayesian_gp_predictor(predictor, request.predictor, context);
  validate_bayesian_gp_predictor(predictor);
  auto const& intermediates = *predictor.intermediates;

  long n = request.feature_matrix.rows();
  long m = request.prediction_feature_matrix.rows();
  long k = extents.points;
  memmg::managed_ptr<gprcv::covariance_function> kernel(&scope);
  make_covariance_function(kernel, request.covariance_function);
  auto x = transpose_to_sample_columns(scope, request.feature_matrix, n);
  auto xs = transpose_to_sample_columns(scope, request.prediction_feature_matrix, m);
  auto hs = transpose_to_sample_columns(scope, request.prediction_regressor_matrix, m);

  n_array<double, 1> mean(m);
  n_array<double, 2> pdfs;
  if (request.compute_pdfs) {
    pdfs.resize(3 * k, m);
    gprbm::compute_prediction_pdfs(n_array_view<double, 3>(pdfs.data(), shape<3>{3, k, m}), mean, *kernel,
                                   predictor.points, predictor.weights, intermediates, x, xs, hs);
  } else {
    gprbm::compute_prediction_mean_vector(mean, *kernel, predictor.points, predictor.weights, x, xs,
                                          intermediates.alpha, intermediates.beta, hs);
  }

  validate_finite_result("the prediction is not finite", mean, pdfs);
  auto& predicted = response.emplace<csvpv1::predict_bayesian_gp_regression_response>();
  predicted.prediction_mean_vector = std::move(mean);
  predicted.prediction_pdfs = std::move(pdfs);
}

} // namespace telka::csven
