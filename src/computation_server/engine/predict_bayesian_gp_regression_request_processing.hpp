#pragma once

#include "computation_server/engine/bayesian_gp_predictor.hpp"
#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the Bayesian Gaussian-process prediction. The
// predictor's extents are read and the request checked against them
// (validate_predict_bayesian_gp_regression_request) before any of its arrays
// is decoded, and the decoded values are checked
// (validate_bayesian_gp_predictor) before any is used.
void process_predict_bayesian_gp_regression_request(csvpv1::response& response, csvpv1::predict_bayesian_gp_regression_request const& request);

// The fields of the request against the extents of the predictor it carries
// (read_bayesian_gp_predictor_extents): feature_matrix n x d with the
// predictor's n samples (at least one), prediction features m x d,
// prediction_regressor_matrix m x p for the predictor's p regressors (empty
// when p is 0), p < n, the prediction's workspace within the limit, and every
// feature and regressor finite. Throws invalid_request_error for the first
// field that fails.
void validate_predict_bayesian_gp_regression_request(csvpv1::predict_bayesian_gp_regression_request const& request,
                                                     bayesian_gp_predictor_extents const& predictor);

// The values of a decoded predictor that a prediction exponentiates or
// divides by: every element finite, points whose exponentials are positive
// and finite, and at every point of nonzero weight a positive S^2 and a
// Cholesky factor with a positive diagonal.
void validate_bayesian_gp_predictor(bayesian_gp_predictor const& predictor);

} // namespace telka::csven
