#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the sparse GLM fit.
void process_fit_sparse_glm_request(csvpv1::response& response, csvpv1::fit_glm_request const& request);

} // namespace telka::csven
