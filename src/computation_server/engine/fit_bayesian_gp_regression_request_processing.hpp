#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the Bayesian Gaussian-process fit, once the
// request has passed validate_fit_bayesian_gp_regression_request.
void process_fit_bayesian_gp_regression_request(csvpv1::response& response, csvpv1::fit_bayesian_gp_regression_request const& request);

// The extents and values of the request: an interpolation_tolerance that is
// finite and positive (at 0 or below the grid would be refined to its
// limits, some 10^5 points of an O(n^3) evaluation each), then the training
// data and start point as for the MAP fit, with the workspace of the
// Bayesian fit, the start point (ln l, ln eta) any two finite values. Throws
// invalid_request_error for the first field that fails.
void validate_fit_bayesian_gp_regression_request(csvpv1::fit_bayesian_gp_regression_request const& request);

} // namespace telka::csven
