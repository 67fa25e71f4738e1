#include "computation_server/engine/fit_gp_regression_map_request_processing.hpp"

namespace telka::csven {

// Not computed yet: the response stays the empty error_response it came as.
void process_fit_gp_regression_map_request(csvpv1::response&, csvpv1::fit_gp_regression_map_request const&) {}

} // namespace telka::csven
