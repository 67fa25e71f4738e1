#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the Jeffreys-prior logistic fit.
void process_fit_glm_map_request(csvpv1::response& response, csvpv1::fit_glm_map_request const& request);

} // namespace telka::csven
