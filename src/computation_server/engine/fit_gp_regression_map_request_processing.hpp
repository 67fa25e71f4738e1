#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the Gaussian-process MAP fit, once the request
// has passed validate_fit_gp_regression_map_request.
void process_fit_gp_regression_map_request(csvpv1::response& response, csvpv1::fit_gp_regression_map_request const& request);

// The extents and values of the request: n samples (at least one), n
// targets, regressors n x q with q < n or none, the fit's workspace within
// the limit, every value finite, and no start point or one of two positive
// values (entries after the second are not read). Throws
// invalid_request_error for the first field that fails.
void validate_fit_gp_regression_map_request(csvpv1::fit_gp_regression_map_request const& request);

} // namespace telka::csven
