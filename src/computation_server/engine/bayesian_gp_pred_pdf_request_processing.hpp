#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// Answers the request with the predictive distribution of the Bayesian
// Gaussian process, once the request has passed
// validate_bayesian_gp_pred_pdf_request.
void process_bayesian_gp_pred_pdf_request(csvpv1::response& response, csvpv1::bayesian_gp_pred_pdf_request const& request);

// The fields of the request: positive degrees of freedom, an x that is not
// NaN, the response's m values within the limit, and in every column of
// prediction_pdfs (m columns of r rows) r / 3 complete triples of finite
// values (weight, location, scale) whose scale is positive where the weight
// is not 0; weights may be negative (quadrature weights of a sparse grid);
// rows past the last complete triple are not read. Throws
// invalid_request_error for the first field that fails.
void validate_bayesian_gp_pred_pdf_request(csvpv1::bayesian_gp_pred_pdf_request const& request);

} // namespace telka::csven
