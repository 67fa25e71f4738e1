#include "computation_server/engine/request_validation.hpp"

#include <limits>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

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
  EXPECT_EQ(gp_failure_of(make_gp_fit(6000, 0, 6000, 0, 0)),
            "a fit of 6000 samples needs about 5.1 GiB of workspace, more than the 4 GiB a request may take");
  EXPECT_EQ(gp_failure_of(make_gp_fit(4000, 0, 4000, 0, 0)), "");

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

  EXPECT_EQ(gp_failure_of(make_gp_prediction(2, 0, 0, 40000, 0, 0)),
            "a prediction of 40000 points from 2 samples needs about 23.8 GiB of workspace, more than the 4 GiB a "
            "request may take");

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
