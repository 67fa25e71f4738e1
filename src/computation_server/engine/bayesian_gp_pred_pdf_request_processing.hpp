#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the predictive distribution of the Bayesian Gaussian process.
void process_bayesian_gp_pred_pdf_request(csvpv1::response& response, csvpv1::bayesian_gp_pred_pdf_request const& request);

} // namespace telka::csven
