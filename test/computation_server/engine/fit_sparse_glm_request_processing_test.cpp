/*
 * Runs the regression and the classification validator of the sparse GLM fit over the same edited
 * requests. Both take the same request type, so a row of the table holds one edit and the text
 * expected from either. The rows show where the two agree, namely on extents, sample count and
 * features, and where they differ, namely on the targets.
 */
#include "computation_server/engine/fit_sparse_glm_request_processing.hpp"

#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "computation_server/engine/request_validation.hpp"

namespace telka::csven {
namespace {

// 6 samples of 2 features with two class labels, which also serve as
// regression targets.
csvpv1::fit_glm_request make_request() {
  csvpv1::fit_glm_request request;
  request.regularizer = csvpv1::regularizer_t::pseudo_elastic_net;
  request.with_bias = true;
  request.feature_matrix = n_array<double, 2>({6, 2}, 0.5);
  request.target_vector = {0.0, 1.0, 0.0, 1.0, 1.0, 0.0};
  return request;
}

// Each arm's checks in their order: the extents, two samples, finite
// features, then the arm's own targets.
TEST(fit_sparse_glm_request_processing, validation_of_each_arm) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  struct test_case {
    std::function<void(csvpv1::fit_glm_request&)> change;
    std::string regression_failure, classification_failure;
  };
  test_case const cases[] = {
      {[](auto&) {}, "", ""},
      {[](auto& r) { r.target_vector = {0.0, 1.0}; }, "feature_matrix has 6 rows but target_vector has 2 entries",
       "feature_matrix has 6 rows but target_vector has 2 entries"},
      {[](auto& r) {
         // Both changes are needed for this refusal: the message is about a model with neither a
         // feature weight nor a bias.
         r.feature_matrix = n_array<double, 2>({6, 0});
         r.with_bias = false;
       },
       "feature_matrix has no columns and with_bias is false: the model has no weight",
       "feature_matrix has no columns and with_bias is false: the model has no weight"},
      {[](auto& r) {
         // A single sample also means a single class, yet the classification arm reports the row
         // count, so that check comes before the count of labels.
         r.feature_matrix = n_array<double, 2>({1, 2}, 0.5);
         r.target_vector = {1.0};
       },
       "feature_matrix has 1 row: the leave-one-out criterion needs at least two samples",
       "feature_matrix has 1 row: the leave-one-out criterion needs at least two samples"},
      {[&](auto& r) {
         // The target is bad as well, but both arms must name the features, which are checked
         // first.
         r.feature_matrix(3, 1) = inf;
         r.target_vector(0) = nan;
       },
       "feature_matrix holds a value that is not finite", "feature_matrix holds a value that is not finite"},
      // A non-finite label is the model's to refuse.
      {[&](auto& r) { r.target_vector(2) = nan; }, "target_vector holds a value that is not finite", ""},
      {[](auto& r) { r.target_vector = {3.0, 3.0, 3.0, 3.0, 3.0, 3.0}; }, "",
       "target_vector holds 1 distinct class label: a classification needs at least 2"},
  };
  // Takes the validator as a function pointer, so one body serves both arms. An empty string means
  // that the request passed.
  auto failure = [](auto validate, csvpv1::fit_glm_request const& request) {
    try {
      validate(request);
    } catch (invalid_request_error const& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  for (auto const& c : cases) {
    // Built anew for each row, because the edits overwrite matrices and flags.
    auto request = make_request();
    c.change(request);
    EXPECT_EQ(failure(validate_fit_sparse_glm_regression_request, request), c.regression_failure);
    EXPECT_EQ(failure(validate_fit_sparse_glm_classification_request, request), c.classification_failure);
  }
}

} // namespace
} // namespace telka::csven
