#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the Bayesian Gaussian-process prediction.
void process_predict_bayesian_gp_regression_request(csvpv1::response& response, csvpv1::predict_bayesian_gp_regression_request const& request);

} // namespace telka::csven
