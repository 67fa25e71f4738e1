/*
 * Checks that process_request hands a request to the right operation of a request_processor. A
 * recording processor stands in for the real one and notes the name of the operation it was asked
 * for, without touching the response. Most kinds map to one operation, but a GLM request goes to
 * the plain or the sparse fit depending on its regularizer, and is_sparse_regularizer is tested
 * separately for that choice.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "computation_server/engine/process_request.hpp"

namespace telka::csven {
namespace {

// Records which operation each request reached.
class recording_processor final : public request_processor {
public:
  // The overridden operations are const, so the record has to be mutable for them to append to it.
  mutable std::vector<std::string> calls;

  void process_fit_glm_request(csvpv1::response&, csvpv1::fit_glm_request const&) const override {
    calls.push_back("fit_glm");
  }
  // Takes the same request type as the plain fit, so the compiler cannot notice if the two are
  // swapped; the recorded name can.
  void process_fit_sparse_glm_request(csvpv1::response&, csvpv1::fit_glm_request const&) const override {
    calls.push_back("fit_sparse_glm");
  }
  void process_fit_bayesian_glm_request(csvpv1::response&, csvpv1::fit_bayesian_glm_request const&) const override {
    calls.push_back("fit_bayesian_glm");
  }
  void process_fit_glm_map_request(csvpv1::response&, csvpv1::fit_glm_map_request const&) const override {
    calls.push_back("fit_glm_map");
  }
  void process_fit_gp_regression_map_request(csvpv1::response&,
                                             csvpv1::fit_gp_regression_map_request const&) const override {
    calls.push_back("fit_gp_regression_map");
  }
  void process_predict_gp_regression_map_request(csvpv1::response&,
                                                 csvpv1::predict_gp_regression_map_request const&) const override {
    calls.push_back("predict_gp_regression_map");
  }
  void process_fit_bayesian_gp_regression_request(csvpv1::response&,
                                                  csvpv1::fit_bayesian_gp_regression_request const&) const override {
    calls.push_back("fit_bayesian_gp_regression");
  }
  void process_predict_bayesian_gp_regression_request(
      csvpv1::response&, csvpv1::predict_bayesian_gp_regression_request const&) const override {
    calls.push_back("predict_bayesian_gp_regression");
  }
  void process_bayesian_gp_pred_pdf_request(csvpv1::response&,
                                            csvpv1::bayesian_gp_pred_pdf_request const&) const override {
    calls.push_back("bayesian_gp_pred_pdf");
  }
};

// Takes an int so that values without an enumerator, such as 255, can be sent through the dispatch
// as well.
csvpv1::fit_glm_request glm_with(int regularizer) {
  csvpv1::fit_glm_request r;
  r.regularizer = static_cast<csvpv1::regularizer_t>(regularizer);
  return r;
}

TEST(request_dispatch, each_kind_reaches_its_operation) {
  struct row {
    csvpv1::request request;
    std::string operation;
  };
  std::vector<row> rows;
  // Regularizers 1 and 2 select the sparse fit. The values around them, 0 and 3, and the far end,
  // 255, select the plain one, so an unknown value does not cause a failure at this stage.
  rows.push_back({glm_with(0), "fit_glm"});
  rows.push_back({glm_with(1), "fit_sparse_glm"});
  rows.push_back({glm_with(2), "fit_sparse_glm"});
  rows.push_back({glm_with(3), "fit_glm"});
  rows.push_back({glm_with(255), "fit_glm"});
  // For the remaining kinds the type held by the variant alone decides, so default-constructed
  // requests are enough.
  rows.push_back({csvpv1::fit_bayesian_glm_request{}, "fit_bayesian_glm"});
  rows.push_back({csvpv1::fit_glm_map_request{}, "fit_glm_map"});
  rows.push_back({csvpv1::fit_gp_regression_map_request{}, "fit_gp_regression_map"});
  rows.push_back({csvpv1::predict_gp_regression_map_request{}, "predict_gp_regression_map"});
  rows.push_back({csvpv1::fit_bayesian_gp_regression_request{}, "fit_bayesian_gp_regression"});
  rows.push_back({csvpv1::predict_bayesian_gp_regression_request{}, "predict_bayesian_gp_regression"});
  rows.push_back({csvpv1::bayesian_gp_pred_pdf_request{}, "bayesian_gp_pred_pdf"});
  for (auto const& r : rows) {
    // A new processor for every row keeps the record free of earlier calls. Comparing the whole
    // vector then catches a request that reached two operations or none, not just a wrong one.
    recording_processor processor;
    csvpv1::response response;
    process_request(response, processor, r.request);
    EXPECT_EQ(std::vector<std::string>{r.operation}, processor.calls) << "kind " << r.request.index();
    // The operations leave the response alone, so it is still the empty
    // error_response it started as.
    ASSERT_EQ(0u, response.index());
    // std::get throws if another alternative is held, which is why the index is asserted first.
    EXPECT_EQ("", std::get<csvpv1::error_response>(response).message);
  }
}

TEST(request_dispatch, sparse_regularizers) {
  // Runs through all values a byte can hold, so that nothing but 1 and 2 counts as sparse.
  for (int value = 0; value < 256; ++value) {
    EXPECT_EQ(value == 1 || value == 2, is_sparse_regularizer(static_cast<csvpv1::regularizer_t>(value))) << value;
  }
}

} // namespace
} // namespace telka::csven
