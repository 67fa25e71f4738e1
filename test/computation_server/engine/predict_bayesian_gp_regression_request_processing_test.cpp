/*
 * Checks the two validations that guard a Bayesian GP prediction. The first compares the request's
 * matrices with the extents of the fitted predictor and limits the workspace; the second looks at
 * the numbers stored in the predictor. Both are driven by tables: a helper builds the input, runs
 * the validation and turns a thrown invalid_request_error into its message, which is compared word
 * for word. An empty message stands for accepted input.
 */
#include "computation_server/engine/predict_bayesian_gp_regression_request_processing.hpp"

#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "computation_server/engine/request_validation.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::csven {
namespace {

csvpv1::predict_bayesian_gp_regression_request make_bayesian_gp_prediction(long n, long d, long m, long dm, long q) {
  csvpv1::predict_bayesian_gp_regression_request request;
  request.feature_matrix = n_array<double, 2>({n, d}, 0.5);
  request.prediction_feature_matrix = n_array<double, 2>({m, dm}, 0.25);
  // Without regressors the matrix is 0 x 0, not m x 0, which is the form in which the validation
  // accepts their absence.
  request.prediction_regressor_matrix = n_array<double, 2>({q > 0 ? m : 0, q}, 1.0);
  return request;
}

std::string bayesian_gp_failure_of(csvpv1::predict_bayesian_gp_regression_request const& request,
                                   bayesian_gp_predictor_extents const& predictor) {
  try {
    validate_predict_bayesian_gp_regression_request(request, predictor);
  } catch (invalid_request_error const& e) {
    return e.what();
  }
  return "";
}

TEST(predict_bayesian_gp_regression_request_processing, bayesian_gp_prediction_request) {
  struct test_case {
    long n, d, m, dm, q;
    // The extents are the number of hyperparameter points, samples and regressors, in this order:
    // {7, 12, 2} is a predictor with 7 points fitted to 12 samples with 2 regressors.
    bayesian_gp_predictor_extents predictor;
    std::string failure;
  };
  // With no new points the regressors may be left out even if the predictor has 2 of them, so the
  // third row passes. The last row has no feature columns, which keeps the request itself tiny
  // while the workspace is refused: one 40000 x 5000 array of doubles takes about 1.49 GiB, and
  // the reported 4.5 GiB is about three times that.
  test_case const cases[] = {
      {12, 1, 5, 1, 0, {7, 12, 0}, ""},
      {12, 2, 5, 2, 2, {7, 12, 2}, ""},
      {12, 1, 0, 1, 0, {7, 12, 2}, ""},
      {11, 1, 5, 1, 0, {7, 12, 0}, "feature_matrix has 11 rows but the predictor was fitted to 12 samples"},
      {12, 1, 5, 2, 0, {7, 12, 0}, "prediction_feature_matrix has 2 columns but feature_matrix has 1 column"},
      {12, 1, 5, 1, 0, {7, 12, 2},
       "prediction_regressor_matrix is 0 x 0 but the predictor with prediction_feature_matrix needs 5 x 2"},
      {12, 1, 5, 1, 1, {7, 12, 2},
       "prediction_regressor_matrix is 5 x 1 but the predictor with prediction_feature_matrix needs 5 x 2"},
      {12, 1, 5, 1, 2, {7, 12, 0},
       "prediction_regressor_matrix is 5 x 2 but the predictor with prediction_feature_matrix needs 5 x 0"},
      {2, 1, 5, 1, 2, {7, 2, 2}, "the predictor has 2 regressors for 2 samples: a fit has fewer regressors than samples"},
      {0, 1, 5, 1, 0, {7, 0, 0}, "feature_matrix has no rows: at least one sample is needed"},
      {2, 0, 40000, 0, 0, {5000, 2, 0},
       "a prediction of 40000 points from 2 samples at 5000 hyperparameter points needs about 4.5 GiB of workspace, "
       "more than the 4 GiB a request may take"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(bayesian_gp_failure_of(make_bayesian_gp_prediction(c.n, c.d, c.m, c.dm, c.q), c.predictor), c.failure)
        << c.n << " samples, " << c.m << " new points";
  }
  auto request = make_bayesian_gp_prediction(12, 1, 5, 1, 0);
  // The extents still agree with the predictor, so the infinite entry is the sole reason for the
  // refusal.
  request.prediction_feature_matrix(3, 0) = std::numeric_limits<double>::infinity();
  EXPECT_EQ(bayesian_gp_failure_of(request, {7, 12, 0}), "prediction_feature_matrix holds a value that is not finite");
}

std::string predictor_failure_of(std::function<void(gprbm::prediction_intermediates&, n_array<double, 2>&,
                                                    n_array<double, 1>&)> const& change) {
  // Starts from a predictor that passes, with 3 samples, 2 hyperparameter points and 1 regressor,
  // and lets the caller spoil it before it is validated. The last extent of the arrays in the
  // intermediates runs over the hyperparameter points.
  long n = 3;
  n_array<double, 2> points({2, 2}, -0.5);
  n_array<double, 1> weights{0.4, 0.6};
  gprbm::prediction_intermediates in;
  in.cholesky_factors = n_array<double, 2>({lint::packed_size(n), 2}, 1.0);
  in.s_squared = n_array<double, 1>{2.0, 3.0};
  in.beta = n_array<double, 2>({1, 2}, 0.5);
  in.alpha = n_array<double, 2>({n, 2}, 0.5);
  in.whitened = n_array<double, 3>({n, 1, 2}, 0.5);
  change(in, points, weights);
  try {
    // The predictor refers to the intermediates by pointer, so they have to stay alive until the
    // validation returns.
    validate_bayesian_gp_predictor({points, weights, &in});
  } catch (invalid_request_error const& e) {
    return e.what();
  }
  return "";
}

TEST(predict_bayesian_gp_regression_request_processing, bayesian_gp_predictor_values) {
  using in_t = gprbm::prediction_intermediates;
  using pt = n_array<double, 2>;
  using wt = n_array<double, 1>;
  // Some of the lambdas below capture this by reference, so it has to outlive the table.
  double const nan = std::numeric_limits<double>::quiet_NaN();
  struct test_case {
    std::function<void(in_t&, pt&, wt&)> change;
    std::string failure;
  };
  // The points hold logarithms, and the check is on their exponentials: in double precision
  // exp(800) overflows to infinity and exp(-800) underflows to 0, so both are refused although the
  // logarithms are finite. In a Cholesky factor the sign matters on the diagonal alone: -1 at (2,
  // 2) fails and -1 at (2, 1) passes.
  test_case const cases[] = {
      {[](in_t&, pt&, wt&) {}, ""},
      {[&](in_t& in, pt&, wt&) { in.alpha(1, 1) = nan; }, "the predictor's alpha holds a value that is not finite"},
      {[&](in_t&, pt&, wt& w) { w(0) = nan; }, "the predictor's weights holds a value that is not finite"},
      {[](in_t&, pt& p, wt&) { p(1, 1) = 800.0; },
       "the predictor's point 1 holds the logarithm 800: its exponential is not a positive finite number"},
      {[](in_t&, pt& p, wt&) { p(0, 0) = -800.0; },
       "the predictor's point 0 holds the logarithm -800: its exponential is not a positive finite number"},
      {[](in_t& in, pt&, wt&) { in.s_squared(1) = 0.0; }, "the predictor's S^2 of point 1 is 0: it must be positive"},
      {[](in_t& in, pt&, wt& w) {
         // An S^2 of 0 is refused for a point that carries weight, as the case before shows, but
         // accepted once the weight of that point is 0 too.
         in.s_squared(1) = 0.0;
         w(1) = 0.0;
       },
       ""},
      {[](in_t& in, pt&, wt&) { in.cholesky_factors(lint::packed_index(3, 2, 2), 0) = -1.0; },
       "the predictor's Cholesky factor of point 0 has the diagonal entry -1 in row 2: it must be positive"},
      {[](in_t& in, pt&, wt&) { in.cholesky_factors(lint::packed_index(3, 2, 1), 0) = -1.0; }, ""},
  };
  for (auto const& c : cases) EXPECT_EQ(predictor_failure_of(c.change), c.failure);
}

} // namespace
} // namespace telka::csven
