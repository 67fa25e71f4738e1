#pragma once

#include <variant>

#include "computation_server/engine/request_processor.hpp"

namespace telka::csven {

// True exactly for the regularizers that take the sparse GLM fit.
inline bool is_sparse_regularizer(csvpv1::regularizer_t regularizer) {
  return regularizer == csvpv1::regularizer_t::reserved_sparse ||
         regularizer == csvpv1::regularizer_t::pseudo_elastic_net;
}

// Calls the one operation of the processor that answers the request's kind.
// Checks and catches nothing: failures of the operation reach the caller.
// Inline, like the interface, so that the service links no engine code.
inline void process_request(csvpv1::response& response, request_processor const& processor,
                            csvpv1::request const& request) {
  struct dispatch {
    csvpv1::response& response;
    request_processor const& processor;
    void operator()(csvpv1::fit_glm_request const& r) const {
      if (is_sparse_regularizer(r.regularizer)) {
        processor.process_fit_sparse_glm_request(response, r);
      } else {
        processor.process_fit_glm_request(response, r);
      }
    }
    void operator()(csvpv1::fit_bayesian_glm_request const& r) const {
      processor.process_fit_bayesian_glm_request(response, r);
    }
    void operator()(csvpv1::fit_glm_map_request const& r) const { processor.process_fit_glm_map_request(response, r); }
    void operator()(csvpv1::fit_gp_regression_map_request const& r) const {
      processor.process_fit_gp_regression_map_request(response, r);
    }
    void operator()(csvpv1::predict_gp_regression_map_request const& r) const {
      processor.process_predict_gp_regression_map_request(response, r);
    }
    void operator()(csvpv1::fit_bayesian_gp_regression_request const& r) const {
      processor.process_fit_bayesian_gp_regression_request(response, r);
    }
    void operator()(csvpv1::predict_bayesian_gp_regression_request const& r) const {
      processor.process_predict_bayesian_gp_regression_request(response, r);
    }
    void operator()(csvpv1::bayesian_gp_pred_pdf_request const& r) const {
      processor.process_bayesian_gp_pred_pdf_request(response, r);
    }
  };
  std::visit(dispatch{response, processor}, request);
}

} // namespace telka::csven
