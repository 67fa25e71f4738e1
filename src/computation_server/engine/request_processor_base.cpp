/*
 * Connects the processor interface to the engine by forwarding each operation, with its arguments
 * unchanged, to a free function in the enclosing namespace. Nothing is checked, cached or caught
 * at this level: the response is filled by the free function, and its exceptions pass through to
 * the caller. The two prediction functions, for example, validate their requests themselves.
 */
#include "computation_server/engine/request_processor_base.hpp"

#include "computation_server/engine/bayesian_gp_pred_pdf_request_processing.hpp"
#include "computation_server/engine/fit_bayesian_glm_request_processing.hpp"
#include "computation_server/engine/fit_bayesian_gp_regression_request_processing.hpp"
#include "computation_server/engine/fit_glm_map_request_processing.hpp"
#include "computation_server/engine/fit_glm_request_processing.hpp"
#include "computation_server/engine/fit_gp_regression_map_request_processing.hpp"
#include "computation_server/engine/fit_sparse_glm_request_processing.hpp"
#include "computation_server/engine/predict_bayesian_gp_regression_request_processing.hpp"
#include "computation_server/engine/predict_gp_regression_map_request_processing.hpp"

namespace telka::csven {

void request_processor_base::process_fit_glm_request(csvpv1::response& response,
                                                     csvpv1::fit_glm_request const& request) const {
  // The namespace qualifier is needed: inside the class the bare name finds the member first, and
  // the call would recurse without end. The same holds for the operations below.
  csven::process_fit_glm_request(response, request);
}

void request_processor_base::process_fit_sparse_glm_request(csvpv1::response& response,
                                                            csvpv1::fit_glm_request const& request) const {
  // Takes the same request type as the dense fit, so the compiler cannot notice a mix-up of the
  // two. The regularizer is not looked at here; process_request has made that choice.
  csven::process_fit_sparse_glm_request(response, request);
}

void request_processor_base::process_fit_bayesian_glm_request(csvpv1::response& response,
                                                              csvpv1::fit_bayesian_glm_request const& request) const {
  csven::process_fit_bayesian_glm_request(response, request);
}

void request_processor_base::process_fit_glm_map_request(csvpv1::response& response,
                                                         csvpv1::fit_glm_map_request const& request) const {
  csven::process_fit_glm_map_request(response, request);
}

void request_processor_base::process_fit_gp_regression_map_request(
    csvpv1::response& response, csvpv1::fit_gp_regression_map_request const& request) const {
  csven::process_fit_gp_regression_map_request(response, request);
}

void request_processor_base::process_predict_gp_regression_map_request(
    csvpv1::response& response, csvpv1::predict_gp_regression_map_request const& request) const {
  csven::process_predict_gp_regression_map_request(response, request);
}

void request_processor_base::process_fit_bayesian_gp_regression_request(
    csvpv1::response& response, csvpv1::fit_bayesian_gp_regression_request const& request) const {
  csven::process_fit_bayesian_gp_regression_request(response, request);
}

void request_processor_base::process_predict_bayesian_gp_regression_request(
    csvpv1::response& response, csvpv1::predict_bayesian_gp_regression_request const& request) const {
  // The encoded predictor is passed on inside the request and is decoded in the called function.
  csven::process_predict_bayesian_gp_regression_request(response, request);
}

void request_processor_base::process_bayesian_gp_pred_pdf_request(
    csvpv1::response& response, csvpv1::bayesian_gp_pred_pdf_request const& request) const {
  csven::process_bayesian_gp_pred_pdf_request(response, request);
}

} // namespace telka::csven
