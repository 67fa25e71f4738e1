/*
 * Predicts at new points from a MAP fit whose results, such as alpha, beta and the Cholesky
 * factor, come as fields of the request. After validation the matrices are transposed to one
 * sample per column and the correlations between training and new points are computed; these give
 * the mean. When the density is asked for, the correlations among the new points are added and
 * turned into the density matrix and its log normalizer. The response is filled at the end, from
 * results already checked to be finite.
 */
#include "computation_server/engine/predict_gp_regression_map_request_processing.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/math/floating_point.hpp"
#include "base/system/interruption.hpp"
#include "computation_server/engine/covariance_function_utility.hpp"
#include "computation_server/engine/request_validation.hpp"
#include "computation_server/engine/result_validation.hpp"
#include "computation_server/engine/sample_columns.hpp"
#include "gaussian_process/model/prediction_computation.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::csven {

namespace {

// Kxx (packed, order m) = the correlation of the new points with 1 + eta on
// its diagonal, by column blocks with a check for interruption between them
// (the m^2 / 2 kernel values of some thousand points take seconds on a
// loaded machine): block j holds the correlations of the points from j on
// with the points j to j + width, from their distances by the vectorized
// exponential.
void fill_prediction_correlation(lind::packed_symmetric_view<double> kxx, gprcv::covariance_function const& kernel,
                                 n_array_view<double const, 2> xs, double l, double eta) {
  constexpr long width = 64;
  long m = xs.columns();
  double length_scale[1] = {l};
  gprcv::parameters_view params(length_scale, 1);
  auto scope = make_scoped_allocator();
  // One buffer serves all blocks, so the extra memory grows with m and not with m^2: 1000 points
  // need 64000 doubles instead of a million. The first block is the largest, so later ones fit
  // into it.
  auto block = allocate_scoped_array<double, 2>(scope, {m, std::min(width, m)});
  // For m = 150 the blocks start at 0, 64 and 128, with 150, 86 and 22 rows and 64, 64 and 22
  // columns.
  for (long j = 0; j < m; j += width) {
    bassy::check_interruption();
    long b = std::min(width, m - j);
    n_array_view<double, 2> values(block.data(), m - j, b);
    kernel.compute_distance_matrix(values, xs.columns(j, m - j), xs.columns(j, b));
    // Works in place: the distances are overwritten by their correlations.
    kernel.compute_value_matrix_from_distances(values, values, params);
    for (long c = 0; c < b; ++c) {
      // A packed column starts at its diagonal entry and runs down contiguously. values(i, c)
      // belongs to the points j + i and j + c, so it goes i - c places below the diagonal: for j =
      // 64, c = 2 and i = 5, points 69 and 66, the place is 3. Rows above c are skipped, since
      // symmetry has them stored in an earlier column.
      double* column = kxx.data() + lint::packed_index(m, j + c, j + c);
      column[0] = 1.0 + eta;
      for (long i = c + 1; i < m - j; ++i) column[i - c] = values(i, c);
    }
  }
}

} // namespace

void validate_predict_gp_regression_map_request(csvpv1::predict_gp_regression_map_request const& request) {
  // Exactly two are needed because the processing reads entry 0 as the length scale and entry 1 as
  // the noise ratio without another test.
  if (request.hyperparameter_vector.extent() != 2) {
    throw invalid_request_error("incorrect number of hyperparameters");
  }
  auto const& x = request.feature_matrix;
  auto const& xs = request.prediction_feature_matrix;
  validate_has_samples("feature_matrix", x);
  long n = x.rows();
  long m = xs.rows();
  // The length of beta sets the number of regressors that both regressor matrices are measured
  // against.
  long q = request.beta_vector.extent();
  validate_prediction_features(xs, x);
  validate_sample_count("feature_matrix", x, "alpha_vector", request.alpha_vector);
  // The factor is sent as a packed triangle: 4 training samples need 10 entries.
  if (request.cholesky_factor.extent() != n * (n + 1) / 2) {
    throw invalid_request_error(fmt::format("cholesky_factor has {} but {} training samples need {}",
                                            count_of(request.cholesky_factor.extent(), "entry", "entries"), n,
                                            n * (n + 1) / 2));
  }
  // Keeps n - q, which the normalizer of the density is given, at 1 or more.
  if (q >= n) {
    throw invalid_request_error(fmt::format("beta_vector has {} for {}: a fit has fewer regressors than samples",
                                            count_of(q, "entry", "entries"), count_of(n, "sample", "samples")));
  }
  validate_regressors("whitened_regressor_matrix", request.whitened_regressor_matrix, n, q,
                      "beta_vector with feature_matrix");
  validate_prediction_regressors(request.prediction_regressor_matrix, m, q, "beta_vector");
  double nd = static_cast<double>(n);
  double md = static_cast<double>(m);
  double qd = static_cast<double>(q);
  // The density's share is added just when it is asked for, so a request for the mean alone can
  // pass at extents where one with the density is refused.
  double density = request.compute_pdf ? gprm::estimate_prediction_pdf_workspace_doubles(nd, md, qd) : 0.0;
  validate_gp_workspace(fmt::format("a prediction of {} points from {} samples", m, n),
                        gprm::estimate_prediction_mean_workspace_doubles(nd, md) + density);
  validate_gp_hyperparameters(request.hyperparameter_vector, zero_noise::allowed);
  validate_finite("feature_matrix", x);
  validate_finite("prediction_feature_matrix", xs);
  validate_finite("prediction_regressor_matrix", request.prediction_regressor_matrix);
  validate_finite("alpha_vector", request.alpha_vector);
  validate_finite("whitened_regressor_matrix", request.whitened_regressor_matrix);
  validate_finite("beta_vector", request.beta_vector);
  validate_finite("cholesky_factor", request.cholesky_factor);
  double s2 = request.s_squared;
  // Must be finite even when just the mean is wanted; the stricter test for a positive value below
  // applies to the density.
  if (!basmt::is_finite(s2)) detail::throw_non_finite("s_squared");
  if (request.compute_pdf && !(s2 > 0.0)) {
    throw invalid_request_error(fmt::format("s_squared is {}: the predictive density needs a positive value", s2));
  }
}

void process_predict_gp_regression_map_request(csvpv1::response& response,
                                               csvpv1::predict_gp_regression_map_request const& request) {
  validate_predict_gp_regression_map_request(request);
  auto scope = make_scoped_allocator();
  long n = request.feature_matrix.rows();
  long m = request.prediction_feature_matrix.rows();
  long q = request.beta_vector.extent();

  auto x = transpose_to_sample_columns(scope, request.feature_matrix, n);
  auto xs = transpose_to_sample_columns(scope, request.prediction_feature_matrix, m);
  auto hs = transpose_to_sample_columns(scope, request.prediction_regressor_matrix, m);
  // Without regressors the view keeps n rows and 0 columns, whatever shape the empty matrix in the
  // request has.
  n_array_view<double const, 2> whitened(nullptr, n, 0);
  if (request.whitened_regressor_matrix.size() > 0) whitened = request.whitened_regressor_matrix.view();

  memmg::managed_ptr<gprcv::covariance_function> kernel(&scope);
  make_covariance_function(kernel, request.covariance_function);
  double l = request.hyperparameter_vector(0);
  double eta = request.hyperparameter_vector(1);

  auto kx = allocate_scoped_array<double, 2>(scope, {n, m});
  // The distances, then their correlations by the vectorized exponential.
  kernel->compute_distance_matrix(kx, x, xs);
  // Again in place. The kernel gets the length scale alone; the noise ratio enters solely on the
  // diagonal of the new points' own correlation matrix.
  kernel->compute_value_matrix_from_distances(kx, kx, request.hyperparameter_vector.cview().head(1));
  n_array<double, 1> mean(m);
  gprm::compute_prediction_mean_vector(mean, request.alpha_vector, request.beta_vector, kx, hs);

  // Without a density the response carries 0 here and an empty matrix.
  double log_normalizer = 0.0;
  n_array<double, 1> pdf_matrix;
  if (request.compute_pdf) {
    pdf_matrix.resize(lint::packed_size(m));
    // The view lies over pdf_matrix, so what the density computation leaves in it is what the
    // response sends, without another m x m copy.
    lind::packed_symmetric_view<double> kxx(pdf_matrix.data(), m);
    fill_prediction_correlation(kxx, *kernel, xs, l, eta);
    auto factor = gprm::compute_prediction_pdf_matrix(kxx, kx, {request.cholesky_factor.data(), n}, whitened, hs);
    // The last argument is the number of samples left after the regressors: 20 samples and 3
    // regressors give 17.
    log_normalizer = gprm::compute_pdf_log_normalizer(factor, request.s_squared, n - q);
  }

  // Checked while the results are still local, so numbers that are not finite do not reach the
  // response.
  validate_finite_result("the prediction is not finite", log_normalizer, mean, pdf_matrix);
  auto& predicted = response.emplace<csvpv1::predict_gp_regression_map_response>();
  predicted.pdf_log_normalizer = log_normalizer;
  predicted.prediction_mean_vector = std::move(mean);
  predicted.prediction_pdf_matrix = std::move(pdf_matrix);
}

} // namespace telka::csven
