/*
 * Checks which density requests the validator accepts and which message it gives for the rest. A
 * table pairs a small edit with the expected failure text; the loop applies the edit to a fresh
 * valid request, so cases do not affect one another, and compares what was thrown. Rows with two
 * faults pin the order of the checks: degrees of freedom, then x, then the component matrix.
 */
#include "computation_server/engine/bayesian_gp_pred_pdf_request_processing.hpp"

#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "computation_server/engine/request_validation.hpp"

namespace telka::csven {
namespace {

// Two columns of two components (weight, location, scale) and a seventh row
// past the last complete triple.
csvpv1::bayesian_gp_pred_pdf_request make_request() {
  csvpv1::bayesian_gp_pred_pdf_request request;
  request.degrees_of_freedom = 7;
  request.x = 0.4;
  // Rows 0 to 2 hold the first component of a column and rows 3 to 5 the second, so (3, 0) is a
  // weight and (5, 0) its scale. Row 6 belongs to no triple, which is why a NaN there is accepted
  // below.
  request.prediction_pdfs = n_array<double, 2>({7, 2}, 0.5);
  return request;
}

TEST(bayesian_gp_pred_pdf_request_processing, validation) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  using change_t = std::function<void(csvpv1::bayesian_gp_pred_pdf_request&)>;
  struct test_case {
    change_t change;
    std::string failure;
  };
  test_case const cases[] = {
      {[](auto&) {}, ""},
      {[&](auto& r) { r.x = -inf; }, ""},
      {[&](auto& r) { r.prediction_pdfs(6, 1) = nan; }, ""},                        // not read
      {[](auto& r) { r.prediction_pdfs(3, 0) = -0.25; }, ""},                       // signed weights
      {[](auto& r) { r.prediction_pdfs(3, 0) = r.prediction_pdfs(5, 0) = 0.0; }, ""}, // weight 0, scale 0
      {[](auto& r) { r.degrees_of_freedom = 0; }, "degrees_of_freedom is 0: it must be positive"},
      {[&](auto& r) {
         // Both fields are bad here, and the expected text names the degrees of freedom, so that
         // check has to run before the one on x.
         r.degrees_of_freedom = -2;
         r.x = nan;
       },
       "degrees_of_freedom is -2: it must be positive"},
      {[&](auto& r) { r.x = nan; }, "x holds a value that is not finite"},
      {[&](auto& r) {
         r.x = nan;
         r.prediction_pdfs(1, 0) = nan;
       },
       "x holds a value that is not finite"},
      {[&](auto& r) { r.prediction_pdfs(4, 1) = inf; }, "prediction_pdfs holds a value that is not finite"},
      // A probability of 0 or 1 has an infinite quantile; as points of the
      // density and the distribution function they are ordinary.
      {[](auto& r) {
         r.distribution_function = 2;
         r.x = 0.0;
       },
       "x is 0: the quantile needs a probability strictly between 0 and 1"},
      {[](auto& r) {
         r.distribution_function = 2;
         r.x = 1.0;
       },
       "x is 1: the quantile needs a probability strictly between 0 and 1"},
      {[](auto& r) {
         r.distribution_function = 1;
         r.x = 1.0;
       },
       ""},
      {[](auto& r) {
         r.distribution_function = 0;
         r.x = 0.0;
       },
       ""},
      {[](auto& r) { r.prediction_pdfs(5, 1) = 0.0; },
       "prediction_pdfs column 1 holds the component (weight 0.5, location 0.5, scale 0): the scales of weighted "
       "components must be positive"},
      // The response's one double per column is a workspace like any other.
      {[](auto& r) { r.prediction_pdfs = n_array<double, 2>({0, 600000000}); },
       "a distribution of 600000000 points needs about 4.5 GiB of workspace, more than the 4 GiB a request may take"},
  };
  for (auto const& c : cases) {
    auto request = make_request();
    c.change(request);
    // Stays empty when nothing is thrown, so an expected "" means the request is accepted. Another
    // exception type is not caught and fails the test.
    std::string failure;
    try {
      validate_bayesian_gp_pred_pdf_request(request);
    } catch (invalid_request_error const& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.failure);
  }
}

} // namespace
} // namespace telka::csven
