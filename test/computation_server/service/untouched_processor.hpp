#pragma once

#include "computation_server/engine/request_processor.hpp"

namespace telka::csvs {

// A request processor whose every operation leaves the response untouched,
// so that the session answers the empty error_response; tests and
// benchmarks of the service override the operations they send requests to.
class untouched_processor : public csven::request_processor {
public:
  void process_fit_glm_request(csvpv1::response&, csvpv1::fit_glm_request const&) const override {}
  void process_fit_sparse_glm_request(csvpv1::response&, csvpv1::fit_glm_request const&) const override {}
  void process_fit_bayesian_glm_request(csvpv1::response&, csvpv1::fit_bayesian_glm_request const&) const override {}
  void process_fit_glm_map_request(csvpv1::response&, csvpv1::fit_glm_map_request const&) const override {}
  void process_fit_gp_regression_map_request(csvpv1::response&,
                                             csvpv1::fit_gp_regression_map_request const&) const override {}
  void process_predict_gp_regression_map_request(csvpv1::response&,
                                                 csvpv1::predict_gp_regression_map_request const&) const override {}
  void process_fit_bayesian_gp_regression_request(csvpv1::response&,
                                                  csvpv1::fit_bayesian_gp_regression_request const&) const override {}
  void process_predict_bayesian_gp_regression_request(
      csvpv1::response&, csvpv1::predict_bayesian_gp_regression_request const&) const override {}
  void process_bayesian_gp_pred_pdf_request(csvpv1::response&,
                                            csvpv1::bayesian_gp_pred_pdf_request const&) const override {}
};

} // namespace telka::csvs
