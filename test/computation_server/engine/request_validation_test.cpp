#include "computation_server/engine/request_validation.hpp"

#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "n_array/type/packed_matrix_view.hpp"

namespace telka::csven {
namespace {

csvpv1::fit_glm_request make_request(long rows, long columns, long targets, bool with_bias) {
  csvpv1::fit_glm_request request;
  request.feature_matrix = n_array<double, 2>({rows, columns}, 0.5);
  request.target_vector = n_array<double, 1>(shape<1>{targets}, 1.0);
  request.with_bias = with_bias;
  return request;
}

std::string failure_of(csvpv1::fit_glm_request const& request) {
  try {
    validate_fit_glm_request(request);
  } catch (invalid_request_error const& e) {
    return e.what();
  }
  return "";
}

TEST(request_validation, fit_glm_request_extents) {
  struct test_case {
    long rows, columns, targets;
    bool with_bias;
    std::string failure;
  };
  test_case const cases[] = {
      {20, 3, 20, false, ""},
      {1, 1, 1, false, ""},
      {4, 0, 4, true, ""},
      {20, 3, 19, true, "feature_matrix has 20 rows but target_vector has 19 entries"},
      {1, 3, 2, true, "feature_matrix has 1 row but target_vector has 2 entries"},
      {3, 3, 1, true, "feature_matrix has 3 rows but target_vector has 1 entry"},
      {0, 3, 0, true, "feature_matrix has no rows: at least one sample is needed"},
      {4, 0, 4, false, "feature_matrix has no columns and with_bias is false: the model has no weight"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(failure_of(make_request(c.rows, c.columns, c.targets, c.with_bias)), c.failure)
        << c.rows << " x " << c.columns << ", " << c.targets << " targets";
  }
}

TEST(request_validation, a_mismatch_is_reported_before_an_empty_design) {
  EXPECT_EQ(failure_of(make_request(0, 0, 2, false)), "feature_matrix has 0 rows but target_vector has 2 entries");
}

std::string label_failure_of(n_array<double, 1> const& labels) {
  try {
    validate_class_labels("target_vector", labels);
  } catch (invalid_request_error const& e) {
    return e.what();
  }
  return "";
}

TEST(request_validation, class_labels) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(label_failure_of({2.5, -1.0, 2.5}), "");
  EXPECT_EQ(label_failure_of({3.0, 3.0, 3.0}),
            "target_vector holds 1 distinct class label: a classification needs at least 2");
  // 0.0 and -0.0 are the same label.
  EXPECT_EQ(label_failure_of({0.0, -0.0}),
            "target_vector holds 1 distinct class label: a classification needs at least 2");
  EXPECT_EQ(label_failure_of(n_array<double, 1>()),
            "target_vector holds 0 distinct class labels: a classification needs at least 2");
  // Non-finite labels are the model's to refuse.
  EXPECT_EQ(label_failure_of({1.0, nan, 1.0}), "");
}

template <class Request>
std::string gp_failure_of(Request const& request) {
  try {
    if constexpr (std::is_same_v<Request, csvpv1::fit_gp_regression_map_request>) {
      validate_fit_gp_regression_map_request(request);
    } else {
      validate_predict_gp_regression_map_request(request);
    }
  } catch (invalid_request_error const& e) {
    return e.what();
  }
  return "";
}

csvpv1::fit_gp_regression_map_request make_gp_fit(long n, long d, long targets, long h_rows, long q) {
  csvpv1::fit_gp_regression_map_request request;
  request.feature_matrix = n_array<double, 2>({n, d}, 0.5);
  request.target_vector = n_array<double, 1>(shape<1>{targets}, 1.0);
  request.regressor_matrix = n_array<double, 2>({h_rows, q}, 1.0);
  return request;
}

TEST(request_validation, gp_fit_request) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(gp_failure_of(make_gp_fit(15, 1, 15, 0, 0)), "");
  EXPECT_EQ(gp_failure_of(make_gp_fit(15, 1, 15, 15, 0)), "");
  EXPECT_EQ(gp_failure_of(make_gp_fit(15, 1, 15, 15, 2)), "");
  EXPECT_EQ(gp_failure_of(make_gp_fit(15, 1, 14, 0, 0)), "feature_matrix has 15 rows but target_vector has 14 entries");
  EXPECT_EQ(gp_failure_of(make_gp_fit(0, 1, 0, 0, 0)), "feature_matrix has no rows: at least one sample is needed");
  EXPECT_EQ(gp_failure_of(make_gp_fit(15, 1, 15, 14, 2)), "feature_matrix has 15 rows but regressor_matrix has 14 rows");
  EXPECT_EQ(gp_failure_of(make_gp_fit(3, 1, 3, 3, 3)),
            "regressor_matrix has 3 columns for 3 samples: the fit needs more samples than regressors");

  // Workspaces of n^2 are estimated before anything is allocated.
  EXPECT_EQ(gp_failure_of(make_gp_fit(8000, 0, 8000, 0, 0)),
            "a fit of 8000 samples needs about 4.8 GiB of workspace, more than the 4 GiB a request may take");
  EXPECT_EQ(gp_failure_of(make_gp_fit(6000, 0, 6000, 0, 0)), "");

  auto request = make_gp_fit(15, 1, 15, 0, 0);
  request.hyperparameter_vector = n_array<double, 1>{1.0};
  EXPECT_EQ(gp_failure_of(request), "incorrect number of hyperparameters");
  request.hyperparameter_vector = n_array<double, 1>{1.0, 0.1, nan};  // entries after the second are not read
  EXPECT_EQ(gp_failure_of(request), "");
  request.hyperparameter_vector = n_array<double, 1>{1.0, 0.0};
  EXPECT_EQ(gp_failure_of(request), "hyperparameter_vector holds the noise ratio 0: it must be positive");
  request.hyperparameter_vector = n_array<double, 1>{-1.0, 0.1};
  EXPECT_EQ(gp_failure_of(request), "hyperparameter_vector holds the length scale -1: it must be positive");
  request.hyperparameter_vector = n_array<double, 1>{nan, 0.1};
  EXPECT_EQ(gp_failure_of(request), "hyperparameter_vector holds a value that is not finite");

  request = make_gp_fit(15, 1, 15, 0, 0);
  request.target_vector[3] = nan;
  EXPECT_EQ(gp_failure_of(request), "target_vector holds a value that is not finite");
  request = make_gp_fit(15, 2, 15, 15, 1);
  request.feature_matrix(2, 1) = std::numeric_limits<double>::infinity();
  EXPECT_EQ(gp_failure_of(request), "feature_matrix holds a value that is not finite");
  request = make_gp_fit(15, 2, 15, 15, 1);
  request.regressor_matrix(4, 0) = nan;
  EXPECT_EQ(gp_failure_of(request), "regressor_matrix holds a value that is not finite");
}

// The fields of a fit of n samples with d features and q regressors, for m
// new points with mq regressor columns.
csvpv1::predict_gp_regression_map_request make_gp_prediction(long n, long d, long q, long m, long md, long mq) {
  csvpv1::predict_gp_regression_map_request request;
  request.s_squared = 2.0;
  request.hyperparameter_vector = n_array<double, 1>{1.0, 0.1};
  request.feature_matrix = n_array<double, 2>({n, d}, 0.5);
  request.prediction_feature_matrix = n_array<double, 2>({m, md}, 0.5);
  request.prediction_regressor_matrix = n_array<double, 2>({mq > 0 ? m : 0, mq}, 1.0);
  request.alpha_vector = n_array<double, 1>(shape<1>{n}, 1.0);
  request.whitened_regressor_matrix = n_array<double, 2>({q > 0 ? n : 0, q}, 1.0);
  request.beta_vector = n_array<double, 1>(shape<1>{q}, 1.0);
  request.cholesky_factor = n_array<double, 1>(shape<1>{n * (n + 1) / 2}, 1.0);
  request.compute_pdf = true;
  return request;
}

TEST(request_validation, gp_prediction_request) {
  EXPECT_EQ(gp_failure_of(make_gp_prediction(15, 1, 0, 4, 1, 0)), "");
  EXPECT_EQ(gp_failure_of(make_gp_prediction(15, 1, 2, 4, 1, 2)), "");
  EXPECT_EQ(gp_failure_of(make_gp_prediction(15, 1, 2, 0, 1, 0)), "");
  EXPECT_EQ(gp_failure_of(make_gp_prediction(15, 1, 0, 4, 2, 0)),
            "prediction_feature_matrix has 2 columns but feature_matrix has 1 column");
  // Regressors the fit used, left out of the prediction.
  EXPECT_EQ(gp_failure_of(make_gp_prediction(15, 1, 2, 4, 1, 0)),
            "prediction_regressor_matrix is 0 x 0 but beta_vector with prediction_feature_matrix needs 4 x 2");
  EXPECT_EQ(gp_failure_of(make_gp_prediction(15, 1, 0, 4, 1, 2)),
            "prediction_regressor_matrix is 4 x 2 but beta_vector with prediction_feature_matrix needs 4 x 0");

  // The density's m x m work: a packed precision and a square scratch.
  EXPECT_EQ(gp_failure_of(make_gp_prediction(2, 0, 0, 40000, 0, 0)),
            "a prediction of 40000 points from 2 samples needs about 17.9 GiB of workspace, more than the 4 GiB a "
            "request may take");
  // The mean alone needs no m x m work.
  auto mean_only = make_gp_prediction(2, 0, 0, 40000, 0, 0);
  mean_only.compute_pdf = false;
  EXPECT_EQ(gp_failure_of(mean_only), "");

  auto request = make_gp_prediction(15, 1, 2, 4, 1, 2);
  request.whitened_regressor_matrix = n_array<double, 2>({14, 2}, 1.0);
  EXPECT_EQ(gp_failure_of(request), "whitened_regressor_matrix is 14 x 2 but beta_vector with feature_matrix needs 15 x 2");
  request = make_gp_prediction(15, 1, 0, 4, 1, 0);
  request.alpha_vector = n_array<double, 1>(shape<1>{14}, 1.0);
  EXPECT_EQ(gp_failure_of(request), "feature_matrix has 15 rows but alpha_vector has 14 entries");
  request = make_gp_prediction(15, 1, 0, 4, 1, 0);
  request.cholesky_factor = n_array<double, 1>(shape<1>{119}, 1.0);
  EXPECT_EQ(gp_failure_of(request), "cholesky_factor has 119 entries but 15 training samples need 120");
  request = make_gp_prediction(15, 1, 0, 4, 1, 0);
  request.hyperparameter_vector = n_array<double, 1>{1.0};
  EXPECT_EQ(gp_failure_of(request), "incorrect number of hyperparameters");
  request.hyperparameter_vector = n_array<double, 1>{1.0, 0.1, 3.0};
  EXPECT_EQ(gp_failure_of(request), "incorrect number of hyperparameters");
  request.hyperparameter_vector = n_array<double, 1>{1.0, 0.0};
  EXPECT_EQ(gp_failure_of(request), "");
  request.hyperparameter_vector = n_array<double, 1>{0.0, 0.1};
  EXPECT_EQ(gp_failure_of(request), "hyperparameter_vector holds the length scale 0: it must be positive");
  request.hyperparameter_vector = n_array<double, 1>{1.0, -0.5};
  EXPECT_EQ(gp_failure_of(request), "hyperparameter_vector holds the noise ratio -0.5: it must be positive or 0");
  request = make_gp_prediction(15, 1, 0, 4, 1, 0);
  request.cholesky_factor[7] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(gp_failure_of(request), "cholesky_factor holds a value that is not finite");
  request = make_gp_prediction(15, 1, 0, 4, 1, 0);
  request.s_squared = 0.0;
  EXPECT_EQ(gp_failure_of(request), "s_squared is 0: the predictive density needs a positive value");
  request.compute_pdf = false;
  EXPECT_EQ(gp_failure_of(request), "");
}

std::string bayesian_gp_fit_failure_of(double tolerance, long n, long targets, long q, std::vector<double> start) {
  csvpv1::fit_bayesian_gp_regression_request request;
  request.interpolation_tolerance = tolerance;
  request.feature_matrix = n_array<double, 2>({n, 1}, 0.5);
  request.regressor_matrix = n_array<double, 2>({q > 0 ? n : 0, q}, 1.0);
  request.target_vector = n_array<double, 1>(shape<1>{targets}, 1.0);
  request.hyperparameter_vector.resize(static_cast<long>(start.size()));
  for (std::size_t i = 0; i < start.size(); ++i) request.hyperparameter_vector(static_cast<long>(i)) = start[i];
  try {
    validate_fit_bayesian_gp_regression_request(request);
  } catch (invalid_request_error const& e) {
    return e.what();
  }
  return "";
}

TEST(request_validation, bayesian_gp_fit_request) {
  double const inf = std::numeric_limits<double>::infinity();
  double const nan = std::numeric_limits<double>::quiet_NaN();
  struct test_case {
    double tolerance;
    long n, targets, q;
    std::vector<double> start;
    std::string failure;
  };
  test_case const cases[] = {
      {1e-3, 12, 12, 0, {}, ""},
      {1e-3, 12, 12, 2, {0.5, -3.0}, ""},
      // Log coordinates: any finite start, entries after the second unread.
      {1e-3, 12, 12, 0, {-4.0, -9.0, nan}, ""},
      {0.0, 12, 12, 0, {}, "interpolation_tolerance is 0: it must be finite and positive"},
      {-1e-3, 12, 12, 0, {}, "interpolation_tolerance is -0.001: it must be finite and positive"},
      {nan, 12, 12, 0, {}, "interpolation_tolerance is nan: it must be finite and positive"},
      {inf, 12, 12, 0, {}, "interpolation_tolerance is inf: it must be finite and positive"},
      {1e-3, 12, 12, 0, {0.5}, "incorrect number of hyperparameters"},
      {1e-3, 12, 12, 0, {0.5, inf}, "hyperparameter_vector holds a value that is not finite"},
      {1e-3, 12, 11, 0, {}, "feature_matrix has 12 rows but target_vector has 11 entries"},
      {1e-3, 3, 3, 3, {}, "regressor_matrix has 3 columns for 3 samples: the fit needs more samples than regressors"},
      {1e-3, 0, 0, 0, {}, "feature_matrix has no rows: at least one sample is needed"},
      {1e-3, 8000, 8000, 0, {},
       "a Bayesian fit of 8000 samples needs about 4.8 GiB of workspace, more than the 4 GiB a request may take"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(bayesian_gp_fit_failure_of(c.tolerance, c.n, c.targets, c.q, c.start), c.failure) << c.tolerance;
  }
}

csvpv1::predict_bayesian_gp_regression_request make_bayesian_gp_prediction(long n, long d, long m, long dm, long q) {
  csvpv1::predict_bayesian_gp_regression_request request;
  request.feature_matrix = n_array<double, 2>({n, d}, 0.5);
  request.prediction_feature_matrix = n_array<double, 2>({m, dm}, 0.25);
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

TEST(request_validation, bayesian_gp_prediction_request) {
  struct test_case {
    long n, d, m, dm, q;
    bayesian_gp_predictor_extents predictor;
    std::string failure;
  };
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
  request.prediction_feature_matrix(3, 0) = std::numeric_limits<double>::infinity();
  EXPECT_EQ(bayesian_gp_failure_of(request, {7, 12, 0}), "prediction_feature_matrix holds a value that is not finite");
}

std::string predictor_failure_of(std::function<void(gprbm::prediction_intermediates&, n_array<double, 2>&,
                                                    n_array<double, 1>&)> const& change) {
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
    validate_bayesian_gp_predictor({points, weights, &in});
  } catch (invalid_request_error const& e) {
    return e.what();
  }
  return "";
}

TEST(request_validation, bayesian_gp_predictor_values) {
  using in_t = gprbm::prediction_intermediates;
  using pt = n_array<double, 2>;
  using wt = n_array<double, 1>;
  double const nan = std::numeric_limits<double>::quiet_NaN();
  struct test_case {
    std::function<void(in_t&, pt&, wt&)> change;
    std::string failure;
  };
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

TEST(request_validation_test, features_against_samples) {
  struct test_case {
    long rows, columns;
    std::string covered, exceeded;  // failures of the two checks
  };
  test_case const cases[] = {
      {5, 3, "", ""},
      {3, 3, "", "feature_matrix has 3 rows and 3 columns: the fit needs more samples than features"},
      {1, 1, "", "feature_matrix has 1 row and 1 column: the fit needs more samples than features"},
      {2, 3, "feature_matrix has 2 rows and 3 columns: the fit needs at least as many samples as features",
       "feature_matrix has 2 rows and 3 columns: the fit needs more samples than features"},
  };
  auto failure = [](auto check, long rows, long columns) {
    n_array<double, 2> matrix({rows, columns}, 0.5);
    try {
      check("feature_matrix", matrix);
    } catch (invalid_request_error const& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  for (auto const& c : cases) {
    EXPECT_EQ(failure(validate_samples_cover_features, c.rows, c.columns), c.covered) << c.rows << " x " << c.columns;
    EXPECT_EQ(failure(validate_samples_exceed_features, c.rows, c.columns), c.exceeded) << c.rows << " x " << c.columns;
  }
  EXPECT_EQ(failure(validate_has_features, 4, 0), "feature_matrix has no columns: at least one feature is needed");
  EXPECT_EQ(failure(validate_has_features, 4, 1), "");
}

} // namespace
} // namespace telka::csven
