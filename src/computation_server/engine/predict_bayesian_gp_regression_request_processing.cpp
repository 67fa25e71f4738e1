/*
 * Answers a request that carries an already fitted predictor with the predictive mean and, when
 * asked, density values for each new point. The work runs from cheap to costly: the predictor's
 * extents, the request's fields against them, the decoded arrays, then the kernel, the transposed
 * matrices and the prediction itself. Later steps index by n, m and p without checking again, so
 * they rely on the two validators having run first. The response is written last, so a failure on
 * the way leaves it as it was passed in.
 */
#include "computation_server/engine/predict_bayesian_gp_regression_request_processing.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/math/floating_point.hpp"
#include "computation_server/engine/covariance_function_utility.hpp"
#include "computation_server/engine/request_validation.hpp"
#include "computation_server/engine/result_validation.hpp"
#include "computation_server/engine/sample_columns.hpp"
#include "gaussian_process/bayesian_model/prediction.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::csven {

void validate_predict_bayesian_gp_regression_request(csvpv1::predict_bayesian_gp_regression_request const& request,
                                                     bayesian_gp_predictor_extents const& predictor) {
  auto const& x = request.feature_matrix;
  auto const& xs = request.prediction_feature_matrix;
  validate_has_samples("feature_matrix", x);
  long n = x.rows();
  long m = xs.rows();
  long p = predictor.regressors;
  if (predictor.samples != n) {
    throw invalid_request_error(fmt::format("feature_matrix has {} but the predictor was fitted to {}",
                                            count_of(n, "row", "rows"), count_of(predictor.samples, "sample", "samples")));
  }
  validate_prediction_features(xs, x);
  // With 5 samples, 4 regressors pass and 5 are refused.
  if (p >= n) {
    throw invalid_request_error(fmt::format("the predictor has {} for {}: a fit has fewer regressors than samples",
                                            count_of(p, "regressor", "regressors"), count_of(n, "sample", "samples")));
  }
  validate_prediction_regressors(request.prediction_regressor_matrix, m, p, "the predictor");
  // The extents are converted to double before the estimate combines them, so large products
  // cannot wrap. The estimate counts doubles, and validate_gp_workspace turns it into bytes.
  validate_gp_workspace(
      fmt::format("a prediction of {} points from {} samples at {} hyperparameter points", m, n, predictor.points),
      gprbm::estimate_prediction_workspace_doubles(static_cast<double>(n), static_cast<double>(m),
                                                   static_cast<double>(predictor.points), static_cast<double>(p),
                                                   request.compute_pdfs));
  // The scans for finite values come last because they visit the elements, while the checks above
  // look at extents alone.
  validate_finite("feature_matrix", x);
  validate_finite("prediction_feature_matrix", xs);
  validate_finite("prediction_regressor_matrix", request.prediction_regressor_matrix);
}

void validate_bayesian_gp_predictor(bayesian_gp_predictor const& predictor) {
  // The pointer is dereferenced without a test, so the predictor must have been decoded before
  // this call. The arrays are not compared with each other here: the loops below take their
  // extents from the weights and from alpha.
  auto const& intermediates = *predictor.intermediates;
  validate_finite("the predictor's points", predictor.points);
  validate_finite("the predictor's weights", predictor.weights);
  validate_finite("the predictor's Cholesky factors", intermediates.cholesky_factors);
  validate_finite("the predictor's S^2", intermediates.s_squared);
  validate_finite("the predictor's beta", intermediates.beta);
  validate_finite("the predictor's alpha", intermediates.alpha);
  validate_finite("the predictor's whitened factors", intermediates.whitened);
  long n = intermediates.alpha.rows();
  for (long k = 0; k < predictor.weights.extent(); ++k) {
    for (long b = 0; b < 2; ++b) {
      // The points are stored as logarithms, so a finite entry can still be unusable: 800
      // overflows to infinity and -800 underflows to 0. This test comes before the weight is
      // looked at and so covers points of weight 0 too.
      double theta = std::exp(predictor.points(b, k));
      if (!(theta > 0.0 && basmt::is_finite(theta))) {
        throw invalid_request_error(fmt::format("the predictor's point {} holds the logarithm {}: its exponential is "
                                                "not a positive finite number",
                                                k, predictor.points(b, k)));
      }
    }
    // A point of weight 0 is excused from the checks of S^2 and of the factor's diagonal, though
    // its values had to be finite above.
    if (predictor.weights(k) == 0.0) continue;
    if (!(intermediates.s_squared(k) > 0.0)) {
      throw invalid_request_error(fmt::format("the predictor's S^2 of point {} is {}: it must be positive", k,
                                              intermediates.s_squared(k)));
    }
    // The factors lie one after another in packed form, n(n+1)/2 entries each: for n = 3 a factor
    // takes 6 entries and the one of point 2 starts at entry 12.
    double const* factor = intermediates.cholesky_factors.data() + k * lint::packed_size(n);
    for (long j = 0; j < n; ++j) {
      if (!(factor[lint::packed_index(n, j, j)] > 0.0)) {
        throw invalid_request_error(fmt::format("the predictor's Cholesky factor of point {} has the diagonal entry {} "
                                                "in row {}: it must be positive",
                                                k, factor[lint::packed_index(n, j, j)], j));
      }
    }
  }
}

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
  // Declared after the scope it allocates from, so the kernel is destroyed while that memory still
  // exists.
  memmg::managed_ptr<gprcv::covariance_function> kernel(&scope);
  make_covariance_function(kernel, request.covariance_function);
  // The request holds one sample per row; the kernel and the prediction take one sample per
  // column, so an n x d matrix becomes d x n.
  auto x = transpose_to_sample_columns(scope, request.feature_matrix, n);
  auto xs = transpose_to_sample_columns(scope, request.prediction_feature_matrix, m);
  auto hs = transpose_to_sample_columns(scope, request.prediction_regressor_matrix, m);

  n_array<double, 1> mean(m);
  n_array<double, 2> pdfs;
  if (request.compute_pdfs) {
    // Three values for each pair of hyperparameter point and new point. The storage is a matrix of
    // 3k rows and m columns, seen by the computation as 3 x k x m: with k = 10 and m = 4 both have
    // 120 elements.
    pdfs.resize(3 * k, m);
    gprbm::compute_prediction_pdfs(n_array_view<double, 3>(pdfs.data(), shape<3>{3, k, m}), mean, *kernel,
                                   predictor.points, predictor.weights, intermediates, x, xs, hs);
  } else {
    // Without densities pdfs stays empty, and of the intermediates just alpha and beta are used.
    gprbm::compute_prediction_mean_vector(mean, *kernel, predictor.points, predictor.weights, x, xs,
                                          intermediates.alpha, intermediates.beta, hs);
  }

  // Has to precede the emplace and the moves below, which replace the content of the response and
  // empty the local arrays.
  validate_finite_result("the prediction is not finite", mean, pdfs);
  auto& predicted = response.emplace<csvpv1::predict_bayesian_gp_regression_response>();
  predicted.prediction_mean_vector = std::move(mean);
  predicted.prediction_pdfs = std::move(pdfs);
}

} // namespace telka::csven
