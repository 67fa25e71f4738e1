#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the Gaussian-process MAP prediction.
void process_predict_gp_regression_map_request(csvpv1::response& response, csvpv1::predict_gp_regression_map_request const& request);

} // namespace telka::csven
