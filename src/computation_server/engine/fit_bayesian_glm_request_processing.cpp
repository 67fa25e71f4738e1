#include "computation_server/engine/fit_bayesian_glm_request_processing.hpp"

namespace telka::csven {

// Not computed yet: the response stays the empty error_response it came as.
void process_fit_bayesian_glm_request(csvpv1::response&, csvpv1::fit_bayesian_glm_request const&) {}

} // namespace telka::csven
