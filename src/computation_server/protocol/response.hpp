/*
 * Holds what the server sends back: an error record first, then one record per kind of result,
 * gathered in a variant. The kind bytes do not match those of the requests, because the error
 * takes 0 and a GLM fit has a dense and a sparse answer: a Bayesian GLM fit is request kind 1 but
 * response kind 3. Several fields share name and type with request fields, so that a client can
 * pass the outcome of a fit on to a prediction.
 */
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "computation_server/protocol/request.hpp"
#include "n_array/type/n_array.hpp"
#include "n_array/type/sparse_matrix.hpp"
#include "serialization/binary/aggregate_codec.hpp"

// The responses of protocol v1. Each record is encoded as its fields in
// declaration order; the alternative index of `response` is the kind byte.
namespace telka::csvpv1 {

// Kind 0: the answer to every failure, and what a session answers when the
// processor leaves the response untouched.
struct error_response {
  // A default-constructed response is this record with an empty message, since std::variant starts
  // in its first alternative.
  std::string message;
};

// Kind 1.
struct fit_glm_response {
  n_array<double, 1> hyperparameter_vector;
  double aloocv_value = 0;
  n_array<double, 1> aloocv_loss_vector;
  n_array<double, 2> weight_matrix;
  n_array<double, 1> bias_vector;
};

// Kind 2.
struct fit_sparse_glm_response {
  n_array<double, 1> hyperparameter_vector;
  double aloocv_value = 0;
  n_array<double, 1> aloocv_loss_vector;
  // Braced: the matrix's default constructor is explicit.
  sparse_matrix<double> weight_matrix{};
  n_array<double, 1> bias_vector;
  // The same variant type as in fit_glm_request, so it can be sent back to start a later fit
  // without conversion.
  warm_start_t warm_start;
};

// Kind 3.
struct fit_bayesian_glm_response {
  n_array<double, 1> weight_vector;
  n_array<double, 2, linb::symmetric_structure> covariance_matrix;
  double noise_variance = 0;
};

// Kind 4.
struct fit_glm_map_response {
  n_array<double, 1> weight_vector;
  n_array<double, 2, linb::symmetric_structure> hessian_matrix;
};

// Kind 5.
struct fit_gp_regression_map_response {
  // The length scale and noise ratio are natural values here, while the Bayesian fit answers with
  // logarithms.
  double length_scale = 0;
  double noise_ratio = 0;
  double s_squared = 0;
  n_array<double, 2, linb::symmetric_structure> hessian_matrix;
  // This field and the three after it have the names and types of those in
  // predict_gp_regression_map_request; change both records together.
  n_array<double, 1> alpha_vector;
  n_array<double, 2> whitened_regressor_matrix;
  n_array<double, 1> beta_vector;
  n_array<double, 1> cholesky_factor;
};

// Kind 6.
struct predict_gp_regression_map_response {
  double pdf_log_normalizer = 0;
  n_array<double, 1> prediction_mean_vector;
  // One-dimensional in spite of its name, so it is indexed by a single position.
  n_array<double, 1> prediction_pdf_matrix;
};

// Kind 7.
struct fit_bayesian_gp_regression_response {
  // A logarithm: 0 here stands for a length scale of 1, not for a missing value.
  double log_length_scale = 0;
  double log_noise_ratio = 0;
  n_array<double, 1> weight_vector;
  n_array<double, 1> s_squared_vector;
  n_array<double, 2> beta_scale_matrix;
  n_array<double, 2> beta_matrix;
  // Comes back in predict_bayesian_gp_regression_request, so a change to the layout of these bytes
  // also affects predictors that clients have kept.
  std::vector<std::byte> predictor;
  n_array<double, 2> point_matrix;
  n_array<double, 1> pdf_node_vector;
  n_array<double, 1> cdf_node_vector;
  // The two bounds are both plain doubles and records carry no field names, so swapping them would
  // still decode, with the values exchanged.
  double log_length_scale_lower = 0;
  double log_length_scale_upper = 0;
  n_array<double, 1> log_length_scale_pdf_vector;
  n_array<double, 1> log_length_scale_cdf_vector;
  double log_noise_ratio_lower = 0;
  double log_noise_ratio_upper = 0;
  n_array<double, 1> log_noise_ratio_pdf_vector;
  n_array<double, 1> log_noise_ratio_cdf_vector;
};

// Kind 8.
struct predict_bayesian_gp_regression_response {
  n_array<double, 1> prediction_mean_vector;
  // Has the type of the field of the same name in bayesian_gp_pred_pdf_request, which evaluates
  // these distributions.
  n_array<double, 2> prediction_pdfs;
};

// Kind 9.
struct bayesian_gp_pred_pdf_response {
  n_array<double, 1> value_vector;
};

using response = std::variant<error_response, fit_glm_response, fit_sparse_glm_response, fit_bayesian_glm_response,
                              fit_glm_map_response, fit_gp_regression_map_response,
                              predict_gp_regression_map_response, fit_bayesian_gp_regression_response,
                              predict_bayesian_gp_regression_response, bayesian_gp_pred_pdf_response>;

} // namespace telka::csvpv1

namespace telka::srzb {
template <> inline constexpr bool is_aggregate_record<csvpv1::error_response> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::fit_glm_response> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::fit_sparse_glm_response> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::fit_bayesian_glm_response> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::fit_glm_map_response> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::fit_gp_regression_map_response> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::predict_gp_regression_map_response> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::fit_bayesian_gp_regression_response> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::predict_bayesian_gp_regression_response> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::bayesian_gp_pred_pdf_response> = true;
} // namespace telka::srzb
