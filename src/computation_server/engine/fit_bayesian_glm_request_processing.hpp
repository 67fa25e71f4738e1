#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with Bayesian linear regression, once the request has
// passed validate_fit_bayesian_glm_request.
void process_fit_bayesian_glm_request(csvpv1::response& response, csvpv1::fit_bayesian_glm_request const& request);

// The extents of the request: n samples (at least one) of p features (at
// least one) with n targets, and p < n, which the decomposition the fit
// stands on needs. Throws invalid_request_error for the first extent that
// fails.
void validate_fit_bayesian_glm_request(csvpv1::fit_bayesian_glm_request const& request);

} // namespace telka::csven
