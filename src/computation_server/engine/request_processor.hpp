#pragma once

#include "computation_server/protocol/request.hpp"
#include "computation_server/protocol/response.hpp"

namespace telka::csven {

// The seam between the service and the computations: one operation per kind
// of work, each filling the response for its request. The GLM fit request has
// a dense and a sparse operation. The interface is header-only so that the
// service depends on it without linking the engine.
class request_processor {
public:
  virtual ~request_processor() = default;
  virtual void process_fit_glm_request(csvpv1::response& response, csvpv1::fit_glm_request const& request) const = 0;
  virtual void process_fit_sparse_glm_request(csvpv1::response& response,
                                              csvpv1::fit_glm_request const& request) const = 0;
  virtual void process_fit_bayesian_glm_request(csvpv1::response& response,
                                                csvpv1::fit_bayesian_glm_request const& request) const = 0;
  virtual void process_fit_glm_map_request(csvpv1::response& response,
                                           csvpv1::fit_glm_map_request const& request) const = 0;
  virtual void process_fit_gp_regression_map_request(csvpv1::response& response,
                                                     csvpv1::fit_gp_regression_map_request const& request) const = 0;
  virtual void process_predict_gp_regression_map_request(
      csvpv1::response& response, csvpv1::predict_gp_regression_map_request const& request) const = 0;
  virtual void process_fit_bayesian_gp_regression_request(
      csvpv1::response& response, csvpv1::fit_bayesian_gp_regression_request const& request) const = 0;
  virtual void process_predict_bayesian_gp_regression_request(
      csvpv1::response& response, csvpv1::predict_bayesian_gp_regression_request const& request) const = 0;
  virtual void process_bayesian_gp_pred_pdf_request(csvpv1::response& response,
                                                    csvpv1::bayesian_gp_pred_pdf_request const& request) const = 0;
};

} // namespace telka::csven
