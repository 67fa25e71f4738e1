#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the Gaussian-process MAP fit.
void process_fit_gp_regression_map_request(csvpv1::response& response, csvpv1::fit_gp_regression_map_request const& request);

} // namespace telka::csven
