#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the sparse GLM fit.
void process_fit_sparse_glm_request(csvpv1::response& response, csvpv1::fit_glm_request const& request);

// The two arms: least squares (loss link l2), and classification with the
// request's link over the distinct labels. Each builds its options (a
// regularizer other than the pseudo elastic net fails there with "invalid
// regularizer"), then checks the request with its validation below before
// anything is fitted.
void process_fit_sparse_glm_regression_request(csvpv1::response& response, csvpv1::fit_glm_request const& request);
void process_fit_sparse_glm_classification_request(csvpv1::response& response,
                                                   csvpv1::fit_glm_request const& request);

// The checks of each arm, in order: the extents of validate_fit_glm_request,
// at least two samples (with one, every leave-one-out fit has no data),
// finite features, then finite targets for a regression or at least two
// distinct labels for a classification, and the fit's workspace from the
// extents (for a classification with the count of its classes) within what
// the machine has. Each failure throws invalid_request_error.
void validate_fit_sparse_glm_regression_request(csvpv1::fit_glm_request const& request);
void validate_fit_sparse_glm_classification_request(csvpv1::fit_glm_request const& request);

} // namespace telka::csven
