#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the dense ridge GLM fit: the regression arm for
// the l2 loss link, the classification arm for every other link. The
// hyperparameters are the request's when it gives them, otherwise the ones
// that minimize the ALO-CV loss. Fills a fit_glm_response; a failure leaves
// the response untouched.
void process_fit_glm_request(csvpv1::response& response, csvpv1::fit_glm_request const& request);

// Least-squares regression on the targets as sent, once the request has
// passed validate_fit_glm_regression_request.
void process_fit_glm_regression_request(csvpv1::response& response, csvpv1::fit_glm_request const& request);

// Classification: the targets are class labels, turned into class indexes
// in ascending order of the labels, once the request has passed
// validate_fit_glm_classification_request.
void process_fit_glm_classification_request(csvpv1::response& response, csvpv1::fit_glm_request const& request);

// The checks of each arm, in order: the ridge regularizer (any other panics
// with "unsupported regularizer" before anything is read), the extents of
// validate_fit_glm_request, for a classification at least two distinct
// labels, and the fit's workspace from the extents (for a classification
// with the count of its classes) within what the machine has. The failures
// of the extents and the workspace throw invalid_request_error.
void validate_fit_glm_regression_request(csvpv1::fit_glm_request const& request);
void validate_fit_glm_classification_request(csvpv1::fit_glm_request const& request);

} // namespace telka::csven
