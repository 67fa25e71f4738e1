#include "computation_server/engine/predict_bayesian_gp_regression_request_processing.hpp"

namespace telka::csven {

// Not computed yet: the response stays the empty error_response it came as.
void process_predict_bayesian_gp_regression_request(csvpv1::response&, csvpv1::predict_bayesian_gp_regression_request const&) {}

} // namespace telka::csven
