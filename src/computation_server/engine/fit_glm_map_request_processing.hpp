#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the Jeffreys-prior logistic fit, once the request
// has passed validate_fit_glm_map_request.
void process_fit_glm_map_request(csvpv1::response& response, csvpv1::fit_glm_map_request const& request);

// The extents of the request: n samples (at least one) of d features (at
// least one) with n targets, and n >= d, which the log-determinant of the
// Fisher information needs. Throws invalid_request_error for the first
// extent that fails.
void validate_fit_glm_map_request(csvpv1::fit_glm_map_request const& request);

} // namespace telka::csven
