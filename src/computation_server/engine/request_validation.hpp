#pragma once

#include <stdexcept>
#include <string_view>

#include "base/math/floating_point.hpp"
#include "computation_server/engine/bayesian_gp_predictor.hpp"
#include "computation_server/protocol/request.hpp"
#include "n_array/type/n_array.hpp"

// Checks that the fields of a request fit together before any computation
// reads them, so that a model never indexes past the end of an array the
// client sent. Each check throws invalid_request_error with a message that
// names the fields and their extents; the session answers it with that
// message and keeps the connection.
namespace telka::csven {

class invalid_request_error : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

// `matrix` holds one sample per row and `vector` one value per sample:
// "feature_matrix has 20 rows but target_vector has 19 entries".
void validate_sample_count(std::string_view matrix_name, n_array_view<double const, 2> matrix,
                           std::string_view vector_name, n_array_view<double const, 1> vector);

// At least one sample (row).
void validate_has_samples(std::string_view matrix_name, n_array_view<double const, 2> matrix);

// At least one feature (column).
void validate_has_features(std::string_view matrix_name, n_array_view<double const, 2> matrix);

// No more features (columns) than samples (rows), resp. strictly fewer
// features than samples: "feature_matrix has 3 rows and 5 columns: the fit
// needs at least as many samples as features".
void validate_samples_cover_features(std::string_view matrix_name, n_array_view<double const, 2> matrix);
void validate_samples_exceed_features(std::string_view matrix_name, n_array_view<double const, 2> matrix);

// Class labels of a classification: at least two distinct values. Labels
// that are not finite are left to the model, which refuses them with its own
// invalid_target_error.
void validate_class_labels(std::string_view vector_name, n_array_view<double const, 1> labels);

// The extents of a GLM fit request: matching samples, at least one sample,
// and at least one weight per linear predictor (a feature or the bias).
void validate_fit_glm_request(csvpv1::fit_glm_request const& request);

// Every element finite: "target_vector holds a value that is not finite".
template <class V>
void validate_finite(std::string_view name, V const& values);

// The extents and values of a Gaussian-process MAP fit request: n samples
// (at least one), n targets, regressors n x q with q < n or none, every value
// finite, and no start point or one of two positive values (entries after
// the second are not read).
void validate_fit_gp_regression_map_request(csvpv1::fit_gp_regression_map_request const& request);

// The extents and values of a Bayesian Gaussian-process fit request: an
// interpolation_tolerance that is finite and positive (at 0 or below the grid
// would be refined to its limits, some 10^5 points of an O(n^3) evaluation
// each), and the training data and start point as for the
// MAP fit, the start point (ln l, ln eta) any two finite values.
void validate_fit_bayesian_gp_regression_request(csvpv1::fit_bayesian_gp_regression_request const& request);

// The memory a Gaussian-process request may still take: the fixed limit of
// a request, lowered to what the machine has available now.
double gp_memory_allowance_bytes();

// The fields of a Gaussian-process MAP prediction request against the fit
// they came from: n training samples of d features, prediction features
// m x d, q = the length of beta_vector with whitened_regressor_matrix n x q
// and prediction_regressor_matrix m x q (both empty when q is 0), alpha_vector
// n, cholesky_factor n(n+1)/2, a positive length scale and a noise ratio
// that is positive or 0, every value
// finite, and a positive s_squared when the density is asked for.
void validate_predict_gp_regression_map_request(csvpv1::predict_gp_regression_map_request const& request);

// The fields of a Bayesian Gaussian-process prediction request against the
// extents of the predictor it carries (read_bayesian_gp_predictor_extents):
// feature_matrix n x d with the predictor's n samples (at least one),
// prediction features m x d, prediction_regressor_matrix m x p for the
// predictor's p regressors (empty when p is 0), p < n, every feature and
// regressor finite, and a workspace within the limit.
void validate_predict_bayesian_gp_regression_request(csvpv1::predict_bayesian_gp_regression_request const& request,
                                                     bayesian_gp_predictor_extents const& predictor);

// The values of a decoded predictor that a prediction exponentiates or
// divides by: every element finite, points whose exponentials are positive
// and finite, and at every point of nonzero weight a positive S^2 and a
// Cholesky factor with a positive diagonal.
void validate_bayesian_gp_predictor(bayesian_gp_predictor const& predictor);

// The fields of a predictive-distribution request: positive degrees of
// freedom, a finite x, and in every column of prediction_pdfs (m columns of
// r rows) r / 3 complete triples of finite values, weight >= 0 and, when
// the weight is not 0, scale > 0; rows past the last complete triple are not
// read.
void validate_bayesian_gp_pred_pdf_request(csvpv1::bayesian_gp_pred_pdf_request const& request);

namespace detail {
[[noreturn]] void throw_non_finite(std::string_view name);
}

template <class V>
void validate_finite(std::string_view name, V const& values) {
  for (long k = 0; k < values.size(); ++k) {
    double v = values.data()[k];
    if (!basmt::is_finite(v)) detail::throw_non_finite(name);
  }
}

} // namespace telka::csven
