/*
 * Declares the concrete processor that process_request can be given through the interface. It
 * holds no fields and its operations are const, so calls share no state through the object and
 * whatever a call produces goes into its response argument.
 */
#pragma once

#include "computation_server/engine/request_processor.hpp"

namespace telka::csven {

// The processor the program uses: each operation calls the engine's free
// function of the same name.
class request_processor_base : public request_processor {
public:
  // The interface's operations are pure virtual, so one added there needs an override here as
  // well, or this class becomes abstract and can no longer be created.
  void process_fit_glm_request(csvpv1::response& response, csvpv1::fit_glm_request const& request) const override;
  // Shares its request type with the dense fit above; the caller picks between them by the
  // regularizer.
  void process_fit_sparse_glm_request(csvpv1::response& response,
                                      csvpv1::fit_glm_request const& request) const override;
  void process_fit_bayesian_glm_request(csvpv1::response& response,
                                        csvpv1::fit_bayesian_glm_request const& request) const override;
  void process_fit_glm_map_request(csvpv1::response& response,
                                   csvpv1::fit_glm_map_request const& request) const override;
  void process_fit_gp_regression_map_request(csvpv1::response& response,
                                             csvpv1::fit_gp_regression_map_request const& request) const override;
  void process_predict_gp_regression_map_request(
      csvpv1::response& response, csvpv1::predict_gp_regression_map_request const& request) const override;
  void process_fit_bayesian_gp_regression_request(
      csvpv1::response& response, csvpv1::fit_bayesian_gp_regression_request const& request) const override;
  void process_predict_bayesian_gp_regression_request(
      csvpv1::response& response, csvpv1::predict_bayesian_gp_regression_request const& request) const override;
  void process_bayesian_gp_pred_pdf_request(csvpv1::response& response,
                                            csvpv1::bayesian_gp_pred_pdf_request const& request) const override;
};

} // namespace telka::csven
