#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with Bayesian linear regression.
void process_fit_bayesian_glm_request(csvpv1::response& response, csvpv1::fit_bayesian_glm_request const& request);

} // namespace telka::csven
