/*
 * Holds each client request as a plain record, gathered in a variant that is decoded as a whole.
 * The declarations double as the wire layout: the flags at the end opt each record into the
 * generic field-by-field codec, so moving a field or an alternative changes the protocol. Arrays
 * bring their own extents, and the types do not tie the extents of one field to those of another;
 * the engine checks that before it computes.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "computation_server/protocol/protocol_enums.hpp"
#include "n_array/type/n_array.hpp"
#include "serialization/binary/aggregate_codec.hpp"

// The requests of protocol v1. Each record is encoded as its fields in
// declaration order; the alternative index of `request` is the kind byte.
namespace telka::csvpv1 {

// The two arrays carry separate extents, so the type alone does not make their lengths equal.
struct sparse_vector {
  n_array<double, 1> values;
  n_array<long, 1> indices;
};

using warm_start_t = std::variant<n_array<double, 1>, sparse_vector>;

// Kind 0.
struct fit_glm_request {
  // Starts as 0, which is l2, but a decoded byte may lie outside the listed values, so code that
  // switches on it needs a path for the rest.
  loss_link_t loss_link{};
  regularizer_t regularizer{};
  bool normalize_features = false;
  bool with_bias = false;
  // One sample per row: 20 rows need a target_vector of 20 entries.
  n_array<double, 2> feature_matrix;
  n_array<double, 1> target_vector;
  n_array<double, 1> hyperparameter_vector;
  // Index 0 holds a dense vector and index 1 a sparse one; a default-constructed request holds the
  // dense alternative.
  warm_start_t warm_start;
};

// Kind 1.
struct fit_bayesian_glm_request {
  n_array<double, 2> feature_matrix;
  n_array<double, 1> target_vector;
};

// Kind 2.
struct fit_glm_map_request {
  n_array<double, 2> feature_matrix;
  n_array<double, 1> target_vector;
};

// Kind 3.
struct fit_gp_regression_map_request {
  covariance_function_t covariance_function{};
  // Reserved, yet still encoded in its place, so dropping it would shift every later field.
  n_array<double, 1> reserved_vector;
  n_array<double, 2> feature_matrix;
  // With n samples this is n x q with q below n, or has no element when regressors are left out.
  n_array<double, 2> regressor_matrix;
  n_array<double, 1> target_vector;
  n_array<double, 1> hyperparameter_vector;
  bool log_parameter_posterior = false;
};

// Kind 4.
struct predict_gp_regression_map_request {
  double s_squared = 0;
  covariance_function_t covariance_function{};
  n_array<double, 1> reserved_vector;
  // Natural values, not logarithms, which is why a noise ratio of exactly 0 can be taken here.
  n_array<double, 1> hyperparameter_vector;
  n_array<double, 2> feature_matrix;
  n_array<double, 2> prediction_feature_matrix;
  // With 4 new points and a beta_vector of 2 entries this is 4 x 2; with an empty beta_vector it
  // has no element.
  n_array<double, 2> prediction_regressor_matrix;
  n_array<double, 1> alpha_vector;
  n_array<double, 2> whitened_regressor_matrix;
  n_array<double, 1> beta_vector;
  n_array<double, 1> cholesky_factor;
  bool compute_pdf = false;
};

// Kind 5.
struct fit_bayesian_gp_regression_request {
  double interpolation_tolerance = 0;
  covariance_function_t covariance_function{};
  n_array<double, 1> reserved_vector;
  n_array<double, 2> feature_matrix;
  n_array<double, 2> regressor_matrix;
  n_array<double, 1> target_vector;
  n_array<double, 1> hyperparameter_vector;
};

// Kind 6.
struct predict_bayesian_gp_regression_request {
  covariance_function_t covariance_function{};
  n_array<double, 1> reserved_vector;
  n_array<double, 2> feature_matrix;
  n_array<double, 2> prediction_feature_matrix;
  n_array<double, 2> prediction_regressor_matrix;
  // Plain bytes at this level; the count of regressors that the new points need comes from their
  // content.
  std::vector<std::byte> predictor;
  bool compute_pdfs = false;
};

// Kind 7. distribution_function: 1 distribution function, 2 quantile,
// any other value density.
struct bayesian_gp_pred_pdf_request {
  std::uint8_t distribution_function = 0;
  long degrees_of_freedom = 0;
  n_array<double, 2> prediction_pdfs;
  double x = 0;
};

using request = std::variant<fit_glm_request, fit_bayesian_glm_request, fit_glm_map_request,
                             fit_gp_regression_map_request, predict_gp_regression_map_request,
                             fit_bayesian_gp_regression_request, predict_bayesian_gp_regression_request,
                             bayesian_gp_pred_pdf_request>;

} // namespace telka::csvpv1

namespace telka::srzb {
// A new record needs its own flag here. sparse_vector has one because the warm start of
// fit_glm_request can hold it.
template <> inline constexpr bool is_aggregate_record<csvpv1::sparse_vector> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::fit_glm_request> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::fit_bayesian_glm_request> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::fit_glm_map_request> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::fit_gp_regression_map_request> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::predict_gp_regression_map_request> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::fit_bayesian_gp_regression_request> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::predict_bayesian_gp_regression_request> = true;
template <> inline constexpr bool is_aggregate_record<csvpv1::bayesian_gp_pred_pdf_request> = true;
} // namespace telka::srzb
