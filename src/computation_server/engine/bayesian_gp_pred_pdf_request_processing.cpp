#include "computation_server/engine/bayesian_gp_pred_pdf_request_processing.hpp"

namespace telka::csven {

// Not computed yet: the response stays the empty error_response it came as.
void process_bayesian_gp_pred_pdf_request(csvpv1::response&, csvpv1::bayesian_gp_pred_pdf_request const&) {}

} // namespace telka::csven
