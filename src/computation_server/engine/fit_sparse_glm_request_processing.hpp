#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the sparse GLM fit.
void process_fit_sparse_glm_request(csvpv1::response& response, csvpv1::fit_glm_request const& request);

// The two arms: least squares (loss link l2), and classification with the
// request's link over the distinct labels.
void process_fit_sparse_glm_regression_request(csvpv1::response& response, csvpv1::fit_glm_request const& request);
void process_fit_sparse_glm_classification_request(csvpv1::response& response,
                                                   csvpv1::fit_glm_request const& request);

} // namespace telka::csven
