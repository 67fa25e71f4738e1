/*
 * Runs whole GLM fits and looks at the response they leave behind. A builder makes a one-feature
 * problem on an exact line, which is solved by hand for the ridge case and reused with other
 * labels for the classification losses. The remaining tests check that a successful fit replaces
 * what the response held, and that a failed one leaves it as it was. Failures arrive either as
 * ordinary exceptions or as panics from assertions, so the helper catches both and returns their
 * text.
 */
#include "computation_server/engine/fit_glm_request_processing.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "computation_server/engine/request_validation.hpp"

namespace telka::csven {
namespace {

// y = 1 + 2 x exactly, so that a tiny penalty leaves the weights close to
// (2) and the bias close to 1.
csvpv1::fit_glm_request make_line_request(csvpv1::loss_link_t loss_link, double theta) {
  csvpv1::fit_glm_request request;
  request.loss_link = loss_link;
  request.regularizer = csvpv1::regularizer_t::ridge;
  request.with_bias = true;
  request.feature_matrix = n_array<double, 2>(shape<2>{4, 1});
  request.target_vector = n_array<double, 1>(4);
  for (long i = 0; i < 4; ++i) {
    request.feature_matrix(i, 0) = static_cast<double>(i);
    request.target_vector(i) = 1.0 + 2.0 * static_cast<double>(i);
  }
  // A single value, as the ridge fit here expects; two make the copy into the fit's vector fail
  // further down.
  request.hyperparameter_vector = {theta};
  return request;
}

TEST(fit_glm_request_processing, ridge_without_normalization) {
  // Design columns x and 1/2 (the bias column is 1/sqrt(n)); with penalty
  // t^2 on the feature weight only, the normal equations give
  //   w = (sum x y - n mean(x) mean(y)) / (sum x^2 - n mean(x)^2 + t^2),
  // bias = mean(y) - w mean(x): with t = 1, w = 10 / 6 and bias = 4 - 1.5 w.
  csvpv1::response response;
  // The samples are x = 0, 1, 2, 3 and y = 1, 3, 5, 7, so the means are 1.5 and 4. The numerator
  // is 34 - 4 * 1.5 * 4 = 10 and the denominator 14 - 9 + 1 = 6. The bias is then 4 - 2.5 = 1.5.
  process_fit_glm_request(response, make_line_request(csvpv1::loss_link_t::l2, 1.0));
  // Alternative 1 of the response is the fit; alternative 0 is the error.
  ASSERT_EQ(response.index(), 1u);
  auto const& fit = std::get<csvpv1::fit_glm_response>(response);
  ASSERT_EQ(fit.weight_matrix.rows(), 1);
  ASSERT_EQ(fit.weight_matrix.columns(), 1);
  EXPECT_NEAR(fit.weight_matrix(0, 0), 10.0 / 6.0, 1e-12);
  ASSERT_EQ(fit.bias_vector.extent(), 1);
  EXPECT_NEAR(fit.bias_vector(0), 4.0 - 1.5 * 10.0 / 6.0, 1e-12);
  ASSERT_EQ(fit.hyperparameter_vector.extent(), 1);
  EXPECT_EQ(fit.hyperparameter_vector(0), 1.0);
  ASSERT_EQ(fit.aloocv_loss_vector.extent(), 4);
  double sum = 0.0;
  for (double loss : fit.aloocv_loss_vector) {
    sum += loss;
  }
  // The reported criterion is the mean of the per-sample losses, so the two fields must stay in
  // step.
  EXPECT_NEAR(fit.aloocv_value, sum / 4.0, 1e-14);
}

TEST(fit_glm_request_processing, a_held_fit_response_is_replaced) {
  // The old content differs from the new in its extents and its value, so anything left over or
  // appended to would show.
  csvpv1::response response = csvpv1::fit_glm_response{{7.0, 8.0}, 99.0, {}, {}, {}};
  process_fit_glm_request(response, make_line_request(csvpv1::loss_link_t::l2, 1.0));
  auto const& fit = std::get<csvpv1::fit_glm_response>(response);
  EXPECT_EQ(fit.hyperparameter_vector.extent(), 1);
  EXPECT_EQ(fit.aloocv_loss_vector.extent(), 4);
  EXPECT_NE(fit.aloocv_value, 99.0);
}

TEST(fit_glm_request_processing, the_weight_matrix_has_one_row_per_feature) {
  auto request = make_line_request(csvpv1::loss_link_t::multinomial_logistic, 0.5);
  // Labels 30, 10, 20, 10: three classes.
  request.target_vector = {30.0, 10.0, 20.0, 10.0};
  struct test_case {
    int loss_link;
    long predictors;
  };
  // With three classes, loss link 1 gives one predictor per class and loss link 2 one fewer. The
  // values 3 and 200 give a single predictor whatever the labels are.
  for (auto c : {test_case{1, 3}, test_case{2, 2}, test_case{3, 1}, test_case{200, 1}}) {
    request.loss_link = static_cast<csvpv1::loss_link_t>(c.loss_link);
    csvpv1::response response;
    process_fit_glm_request(response, request);
    auto const& fit = std::get<csvpv1::fit_glm_response>(response);
    EXPECT_EQ(fit.weight_matrix.rows(), 1) << c.loss_link;
    EXPECT_EQ(fit.weight_matrix.columns(), c.predictors) << c.loss_link;
    EXPECT_EQ(fit.bias_vector.extent(), c.predictors) << c.loss_link;
    for (double w : fit.weight_matrix) {
      EXPECT_TRUE(std::isfinite(w));
    }
  }
}

// Runs the request inside a recovery scope, as a session does, and returns
// the failure's text; the response must stay the empty error_response.
std::string failure_of(csvpv1::fit_glm_request const& request) {
  // Has to be alive while the request runs, so that a failed assertion reaches the handler below
  // as a panic_error.
  bassy::panic_recovery_scope scope;
  // A default-constructed variant holds its first alternative, the error_response, which is what
  // index 0 and the empty message check afterwards.
  csvpv1::response response;
  std::string text;
  try {
    process_fit_glm_request(response, request);
  } catch (bassy::panic_error const& e) {
    text = e.what();
  } catch (std::exception const& e) {
    text = e.what();
  }
  EXPECT_EQ(response.index(), 0u);
  EXPECT_EQ(std::get<csvpv1::error_response>(response).message, "");
  return text;
}

TEST(fit_glm_request_processing, failures_leave_the_response_untouched) {
  for (auto loss_link : {csvpv1::loss_link_t::l2, csvpv1::loss_link_t::multinomial_logistic}) {
    auto request = make_line_request(loss_link, 1.0);
    // Two distinct labels suit the classification and are finite regression targets as well, so
    // the changes below are the sole cause of the failures under either loss.
    request.target_vector = {0.0, 1.0, 0.0, 1.0};

    auto unsupported = request;
    unsupported.regularizer = static_cast<csvpv1::regularizer_t>(3);
    EXPECT_EQ(failure_of(unsupported), "unsupported regularizer");

    auto short_targets = request;
    short_targets.target_vector = {0.0, 1.0, 0.0};
    EXPECT_EQ(failure_of(short_targets), "feature_matrix has 4 rows but target_vector has 3 entries");

    auto two_hyperparameters = request;
    two_hyperparameters.hyperparameter_vector = {1.0, 1.0};
    // This comes from the assertion that copies the given values, not from request validation: the
    // fit asks for 1 value and the request supplies 2.
    EXPECT_EQ(failure_of(two_hyperparameters),
              "assertion failure: hyperparameter_vector_p.extent() == hyperparameter_vector.extent() evaluated to 1 "
              "== 2");
  }
  auto one_class = make_line_request(csvpv1::loss_link_t::multinomial_logistic_baseline, 1.0);
  one_class.target_vector = {5.0, 5.0, 5.0, 5.0};
  EXPECT_EQ(failure_of(one_class), "target_vector holds 1 distinct class label: a classification needs at least 2");
  auto infinite_label = make_line_request(csvpv1::loss_link_t::multinomial_logistic, 1.0);
  // Three distinct labels remain, so the class count is not what fails; the infinite label is
  // refused under its own error text.
  infinite_label.target_vector = {0.0, 1.0, INFINITY, 1.0};
  EXPECT_EQ(failure_of(infinite_label), "invalid_target_error");
}

TEST(fit_glm_request_processing, the_unsupported_regularizer_comes_before_the_extents) {
  auto request = make_line_request(csvpv1::loss_link_t::l2, 1.0);
  request.regularizer = static_cast<csvpv1::regularizer_t>(255);
  // One target for four rows would fail by itself, so the expected text shows which check runs
  // first.
  request.target_vector = {1.0};
  EXPECT_EQ(failure_of(request), "unsupported regularizer");
}

} // namespace
} // namespace telka::csven
