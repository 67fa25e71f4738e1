#include "computation_server/engine/request_validation.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "computation_server/engine/memory_validation.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::csven {

namespace {

std::string count_of(long count, std::string_view singular, std::string_view plural) {
  return fmt::format("{} {}", count, count == 1 ? singular : plural);
}

std::string shape_of(n_array_view<double const, 2> matrix) {
  return fmt::format("{} x {}", matrix.rows(), matrix.columns());
}

enum class zero_noise { rejected, allowed };

// Natural (l, eta): a positive length scale, and a noise ratio that is
// positive for a fit (which works with its logarithm) and may be 0 for a
// prediction.

void validate_gp_hyperparameters(n_array_view<double const, 1> theta, zero_noise noise) {
  bool zero_noise_allowed = noise == zero_noise::allowed;
  validate_finite("hyperparameter_vector", theta);
  if (theta.extent() > 0 && !(theta(0) > 0.0)) {
    throw invalid_request_error(fmt::format("hyperparameter_vector holds the length scale {}: it must be positive", theta(0)));
  }
  if (theta.extent() > 1 && !(theta(1) > 0.0 || (zero_noise_allowed && theta(1) == 0.0))) {
    throw invalid_request_error(fmt::format("hyperparameter_vector holds the noise ratio {}: it must be {}", theta(1),
                                            zero_noise_allowed ? "positive or 0" : "positive"));
  }
}

// A regressor matrix of `rows` rows and q columns, or none when q is 0.
void validate_regressors(std::string_view name, n_array_view<double const, 2> matrix, long rows, long q,
                         std::string_view rows_name) {
  bool fits = q == 0 ? matrix.size() == 0 : (matrix.rows() == rows && matrix.columns() == q);
  if (!fits) {
    throw invalid_request_error(fmt::format("{} is {} but {} needs {} x {}", name, shape_of(matrix), rows_name, rows, q));
  }
}

// The memory a Gaussian-process request may take: its n x n (and m x m)
// workspaces are allocated whole, so a request beyond it, or beyond what the
// machine has free, is refused before anything is allocated.
constexpr double gp_workspace_limit_bytes = 4.0 * (1L << 30);

void validate_gp_workspace(std::string_view what, double doubles) {
  double bytes = 8.0 * doubles;
  if (bytes > gp_workspace_limit_bytes) {
    throw invalid_request_error(fmt::format("{} needs about {:.1f} GiB of workspace, more than the {:.0f} GiB a request "
                                            "may take",
                                            what, bytes / (1L << 30), gp_workspace_limit_bytes / (1L << 30)));
  }
  validate_memory_need(bytes, what);
}

} // namespace

double gp_memory_allowance_bytes() {
  std::optional<double> available = available_memory_bytes();
  return available ? std::min(*available, gp_workspace_limit_bytes) : gp_workspace_limit_bytes;
}

namespace detail {
void throw_non_finite(std::string_view name) {
  throw invalid_request_error(fmt::format("{} holds a value that is not finite", name));
}
} // namespace detail

void validate_sample_count(std::string_view matrix_name, n_array_view<double const, 2> matrix,
                           std::string_view vector_name, n_array_view<double const, 1> vector) {
  if (matrix.rows() != vector.extent()) {
    throw invalid_request_error(fmt::format("{} has {} but {} has {}", matrix_name, count_of(matrix.rows(), "row", "rows"),
                                            vector_name, count_of(vector.extent(), "entry", "entries")));
  }
}

void validate_has_samples(std::string_view matrix_name, n_array_view<double const, 2> matrix) {
  if (matrix.rows() == 0) {
    throw invalid_request_error(fmt::format("{} has no rows: at least one sample is needed", matrix_name));
  }
}

void validate_has_features(std::string_view matrix_name, n_array_view<double const, 2> matrix) {
  if (matrix.columns() == 0) {
    throw invalid_request_error(fmt::format("{} has no columns: at least one feature is needed", matrix_name));
  }
}

namespace {

void refuse_features_beyond_samples(std::string_view matrix_name, n_array_view<double const, 2> matrix,
                                    std::string_view requirement) {
  throw invalid_request_error(fmt::format("{} has {} and {}: the fit needs {}", matrix_name,
                                          count_of(matrix.rows(), "row", "rows"),
                                          count_of(matrix.columns(), "column", "columns"), requirement));
}

} // namespace

void validate_samples_cover_features(std::string_view matrix_name, n_array_view<double const, 2> matrix) {
  if (matrix.rows() < matrix.columns()) {
    refuse_features_beyond_samples(matrix_name, matrix, "at least as many samples as features");
  }
}

void validate_samples_exceed_features(std::string_view matrix_name, n_array_view<double const, 2> matrix) {
  if (matrix.rows() <= matrix.columns()) {
    refuse_features_beyond_samples(matrix_name, matrix, "more samples than features");
  }
}

void validate_class_labels(std::string_view vector_name, n_array_view<double const, 1> labels) {
  std::vector<double> distinct;
  for (long i = 0; i < labels.extent(); ++i) {
    double label = labels(i);
    if (!std::isfinite(label)) {
      return;
    }
    // Two distinct values are all the check needs.
    if (std::find(distinct.begin(), distinct.end(), label) == distinct.end()) {
      distinct.push_back(label);
      if (distinct.size() == 2) {
        return;
      }
    }
  }
  throw invalid_request_error(fmt::format("{} holds {}: a classification needs at least 2", vector_name,
                                          count_of(static_cast<long>(distinct.size()), "distinct class label",
                                                   "distinct class labels")));
}

void validate_fit_glm_request(csvpv1::fit_glm_request const& request) {
  validate_sample_count("feature_matrix", request.feature_matrix, "target_vector", request.target_vector);
  validate_has_samples("feature_matrix", request.feature_matrix);
  if (request.feature_matrix.columns() == 0 && !request.with_bias) {
    throw invalid_request_error("feature_matrix has no columns and with_bias is false: the model has no weight");
  }
}

namespace {

// The training data and start point of a Gaussian-process fit: n samples (at
// least one), n targets, regressors n x q with q < n or none, every value
// finite, no start point or one of two values (entries after the second are
// not read), and the workspace of `doubles_per_squared_sample` n^2 doubles.
void validate_gp_fit_fields(std::string_view what, n_array_view<double const, 2> x, n_array_view<double const, 2> h,
                            n_array_view<double const, 1> y, n_array_view<double const, 1> theta,
                            double doubles_per_squared_sample) {
  validate_sample_count("feature_matrix", x, "target_vector", y);
  validate_has_samples("feature_matrix", x);
  if (h.size() > 0) {
    if (h.rows() != x.rows()) {
      throw invalid_request_error(fmt::format("feature_matrix has {} but regressor_matrix has {}",
                                              count_of(x.rows(), "row", "rows"), count_of(h.rows(), "row", "rows")));
    }
    if (h.columns() >= x.rows()) {
      throw invalid_request_error(fmt::format("regressor_matrix has {} for {}: the fit needs more samples than "
                                              "regressors",
                                              count_of(h.columns(), "column", "columns"),
                                              count_of(x.rows(), "sample", "samples")));
    }
  }
  if (theta.extent() == 1) {
    throw invalid_request_error("incorrect number of hyperparameters");
  }
  double n = static_cast<double>(x.rows());
  validate_gp_workspace(fmt::format("{} of {} samples", what, x.rows()), doubles_per_squared_sample * n * n);
  validate_finite("feature_matrix", x);
  validate_finite("regressor_matrix", h);
  validate_finite("target_vector", y);
  validate_finite("hyperparameter_vector", theta.head(std::min<long>(2, theta.extent())));
}

} // namespace

void validate_fit_gp_regression_map_request(csvpv1::fit_gp_regression_map_request const& request) {
  // Two evaluation states of L, B, C and the sample distances (three n x n
  // matrices each), the three n x n matrices of scratch the derivatives take
  // while they run, and the Cholesky factor they take them beside.
  auto theta = request.hyperparameter_vector.cview();
  validate_gp_fit_fields("a fit", request.feature_matrix, request.regressor_matrix, request.target_vector, theta,
                         10.0);
  // Entries after the second are not read.
  validate_gp_hyperparameters(theta.head(std::min<long>(2, theta.extent())), zero_noise::rejected);
}

void validate_fit_bayesian_gp_regression_request(csvpv1::fit_bayesian_gp_regression_request const& request) {
  double tolerance = request.interpolation_tolerance;
  if (!(tolerance > 0.0 && basmt::is_finite(tolerance))) {
    throw invalid_request_error(
        fmt::format("interpolation_tolerance is {}: it must be finite and positive", tolerance));
  }
  // The mode search's two evaluation states and the derivatives' scratch, as
  // in the MAP fit; the approximation's value workspace and the mode's state
  // take less. Every grid point then keeps a factor of n(n+1)/2 doubles,
  // bounded on its own.
  validate_gp_fit_fields("a Bayesian fit", request.feature_matrix, request.regressor_matrix, request.target_vector,
                         request.hyperparameter_vector, 10.0);
}

void validate_predict_gp_regression_map_request(csvpv1::predict_gp_regression_map_request const& request) {
  if (request.hyperparameter_vector.extent() != 2) {
    throw invalid_request_error("incorrect number of hyperparameters");
  }
  auto const& x = request.feature_matrix;
  auto const& xs = request.prediction_feature_matrix;
  validate_has_samples("feature_matrix", x);
  long n = x.rows();
  long m = xs.rows();
  long q = request.beta_vector.extent();
  if (xs.columns() != x.columns()) {
    throw invalid_request_error(fmt::format("prediction_feature_matrix has {} but feature_matrix has {}",
                                            count_of(xs.columns(), "column", "columns"),
                                            count_of(x.columns(), "column", "columns")));
  }
  validate_sample_count("feature_matrix", x, "alpha_vector", request.alpha_vector);
  if (request.cholesky_factor.extent() != n * (n + 1) / 2) {
    throw invalid_request_error(fmt::format("cholesky_factor has {} but {} training samples need {}",
                                            count_of(request.cholesky_factor.extent(), "entry", "entries"), n,
                                            n * (n + 1) / 2));
  }
  if (q >= n) {
    throw invalid_request_error(fmt::format("beta_vector has {} for {}: a fit has fewer regressors than samples",
                                            count_of(q, "entry", "entries"), count_of(n, "sample", "samples")));
  }
  validate_regressors("whitened_regressor_matrix", request.whitened_regressor_matrix, n, q,
                      "beta_vector with feature_matrix");
  // Without rows there is nothing to leave out.
  if (m > 0) {
    validate_regressors("prediction_regressor_matrix", request.prediction_regressor_matrix, m, q,
                        "beta_vector with prediction_feature_matrix");
  } else if (request.prediction_regressor_matrix.size() > 0) {
    throw invalid_request_error(fmt::format("prediction_regressor_matrix is {} but prediction_feature_matrix has no "
                                            "rows",
                                            shape_of(request.prediction_regressor_matrix)));
  }
  // The cross matrix and its transpose, the mean, and with the density the
  // packed precision, the square scratch of the conditional correlation and
  // the regressor blocks of the new points.
  double nd = static_cast<double>(n);
  double md = static_cast<double>(m);
  double qd = static_cast<double>(q);
  double density = request.compute_pdf ? md * nd + 1.5 * md * md + 3.0 * (nd + md) * qd : 0.0;
  validate_gp_workspace(fmt::format("a prediction of {} points from {} samples", m, n), md * nd + md + density);
  validate_gp_hyperparameters(request.hyperparameter_vector, zero_noise::allowed);
  validate_finite("feature_matrix", x);
  validate_finite("prediction_feature_matrix", xs);
  validate_finite("prediction_regressor_matrix", request.prediction_regressor_matrix);
  validate_finite("alpha_vector", request.alpha_vector);
  validate_finite("whitened_regressor_matrix", request.whitened_regressor_matrix);
  validate_finite("beta_vector", request.beta_vector);
  validate_finite("cholesky_factor", request.cholesky_factor);
  double s2 = request.s_squared;
  if (!basmt::is_finite(s2)) detail::throw_non_finite("s_squared");
  if (request.compute_pdf && !(s2 > 0.0)) {
    throw invalid_request_error(fmt::format("s_squared is {}: the predictive density needs a positive value", s2));
  }
}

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
  if (xs.columns() != x.columns()) {
    throw invalid_request_error(fmt::format("prediction_feature_matrix has {} but feature_matrix has {}",
                                            count_of(xs.columns(), "column", "columns"),
                                            count_of(x.columns(), "column", "columns")));
  }
  if (p >= n) {
    throw invalid_request_error(fmt::format("the predictor has {} for {}: a fit has fewer regressors than samples",
                                            count_of(p, "regressor", "regressors"), count_of(n, "sample", "samples")));
  }
  if (m > 0) {
    validate_regressors("prediction_regressor_matrix", request.prediction_regressor_matrix, m, p,
                        "the predictor with prediction_feature_matrix");
  } else if (request.prediction_regressor_matrix.size() > 0) {
    throw invalid_request_error(fmt::format("prediction_regressor_matrix is {} but prediction_feature_matrix has no "
                                            "rows",
                                            shape_of(request.prediction_regressor_matrix)));
  }
  // The cross matrix, one point's mean, the mixture parameters and the mean.
  double nd = static_cast<double>(n);
  double md = static_cast<double>(m);
  validate_gp_workspace(fmt::format("a prediction of {} points from {} samples at {} hyperparameter points", m, n,
                                    predictor.points),
                        md * nd + 2.0 * md + 3.0 * static_cast<double>(predictor.points) * md);
  validate_finite("feature_matrix", x);
  validate_finite("prediction_feature_matrix", xs);
  validate_finite("prediction_regressor_matrix", request.prediction_regressor_matrix);
}

void validate_bayesian_gp_predictor(bayesian_gp_predictor const& predictor) {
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
      double theta = std::exp(predictor.points(b, k));
      if (!(theta > 0.0 && basmt::is_finite(theta))) {
        throw invalid_request_error(fmt::format("the predictor's point {} holds the logarithm {}: its exponential is "
                                                "not a positive finite number",
                                                k, predictor.points(b, k)));
      }
    }
    if (predictor.weights(k) == 0.0) continue;
    if (!(intermediates.s_squared(k) > 0.0)) {
      throw invalid_request_error(fmt::format("the predictor's S^2 of point {} is {}: it must be positive", k,
                                              intermediates.s_squared(k)));
    }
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

void validate_bayesian_gp_pred_pdf_request(csvpv1::bayesian_gp_pred_pdf_request const& request) {
  if (request.degrees_of_freedom <= 0) {
    throw invalid_request_error(
        fmt::format("degrees_of_freedom is {}: it must be positive", request.degrees_of_freedom));
  }
  // The distribution functions take x = -inf and +inf (a quantile refuses
  // them as probabilities); NaN is no point at all.
  if (std::isnan(request.x)) detail::throw_non_finite("x");
  auto const& pdfs = request.prediction_pdfs;
  // The response holds one double per column.
  validate_gp_workspace(fmt::format("a distribution of {} points", pdfs.columns()),
                        static_cast<double>(pdfs.columns()));
  long k = pdfs.rows() / 3;
  for (long i = 0; i < pdfs.columns(); ++i) {
    for (long j = 0; j < k; ++j) {
      double w = pdfs(3 * j, i);
      double mu = pdfs(3 * j + 1, i);
      double s = pdfs(3 * j + 2, i);
      if (!(basmt::is_finite(w) && basmt::is_finite(mu) && basmt::is_finite(s))) {
        detail::throw_non_finite("prediction_pdfs");
      }
      // Weights may be negative: the fit's weights are quadrature weights of
      // a sparse grid. A component of weight 0 (a point the prediction gives
      // (0, 0, 0)) is not evaluated; every other one needs a positive scale.
      if (!(w == 0.0 || s > 0.0)) {
        throw invalid_request_error(fmt::format("prediction_pdfs column {} holds the component (weight {}, location {}, "
                                                "scale {}): the scales of weighted components must be positive",
                                                i, w, mu, s));
      }
    }
  }
}

} // namespace telka::csven
