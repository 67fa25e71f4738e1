#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the Gaussian-process MAP prediction, once the
// request has passed validate_predict_gp_regression_map_request.
void process_predict_gp_regression_map_request(csvpv1::response& response, csvpv1::predict_gp_regression_map_request const& request);

// The fields of the request against the fit they came from: n training
// samples of d features (at least one), prediction features m x d, q = the
// length of beta_vector with whitened_regressor_matrix n x q and
// prediction_regressor_matrix m x q (both empty when q is 0), alpha_vector
// n, cholesky_factor n(n+1)/2, the prediction's workspace within the limit, a
// positive length scale and a noise ratio that is positive or 0, every value
// finite, and a positive s_squared when the density is asked for. Throws
// invalid_request_error for the first field that fails.
void validate_predict_gp_regression_map_request(csvpv1::predict_gp_regression_map_request const& request);

} // namespace telka::csven
