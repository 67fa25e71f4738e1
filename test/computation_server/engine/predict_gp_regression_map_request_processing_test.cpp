/*
 * Checks the validation of a prediction from a GP regression fitted at a single hyperparameter
 * vector. The request carries the whole fit along with the new points, so the tests build a
 * consistent request, spoil one field at a time and compare the message of the refusal word for
 * word. They cover extents, the workspace limit, hyperparameter ranges and finite values, and show
 * which checks depend on compute_pdf.
 */
#include "computation_server/engine/predict_gp_regression_map_request_processing.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "computation_server/engine/request_validation.hpp"

namespace telka::csven {
namespace {

std::string gp_failure_of(csvpv1::predict_gp_regression_map_request const& request) {
  try {
    validate_predict_gp_regression_map_request(request);
  } catch (invalid_request_error const& e) {
    return e.what();
  }
  return "";
}

// The fields of a fit of n samples with d features and q regressors, for m
// new points with mq regressor columns.
csvpv1::predict_gp_regression_map_request make_gp_prediction(long n, long d, long q, long m, long md, long mq) {
  csvpv1::predict_gp_regression_map_request request;
  request.s_squared = 2.0;
  // The length scale comes first and the noise ratio second.
  request.hyperparameter_vector = n_array<double, 1>{1.0, 0.1};
  request.feature_matrix = n_array<double, 2>({n, d}, 0.5);
  request.prediction_feature_matrix = n_array<double, 2>({m, md}, 0.5);
  // Without regressors both regressor matrices are 0 x 0, not a matrix with rows and no columns.
  request.prediction_regressor_matrix = n_array<double, 2>({mq > 0 ? m : 0, mq}, 1.0);
  request.alpha_vector = n_array<double, 1>(shape<1>{n}, 1.0);
  request.whitened_regressor_matrix = n_array<double, 2>({q > 0 ? n : 0, q}, 1.0);
  request.beta_vector = n_array<double, 1>(shape<1>{q}, 1.0);
  // The factor is stored as a packed triangle, so 15 samples need 15 * 16 / 2 = 120 entries.
  request.cholesky_factor = n_array<double, 1>(shape<1>{n * (n + 1) / 2}, 1.0);
  request.compute_pdf = true;
  return request;
}

TEST(predict_gp_regression_map_request_processing, gp_prediction_request) {
  EXPECT_EQ(gp_failure_of(make_gp_prediction(15, 1, 0, 4, 1, 0)), "");
  EXPECT_EQ(gp_failure_of(make_gp_prediction(15, 1, 2, 4, 1, 2)), "");
  // With no new points the prediction regressors may be left out even though the fit used 2.
  EXPECT_EQ(gp_failure_of(make_gp_prediction(15, 1, 2, 0, 1, 0)), "");
  EXPECT_EQ(gp_failure_of(make_gp_prediction(15, 1, 0, 4, 2, 0)),
            "prediction_feature_matrix has 2 columns but feature_matrix has 1 column");
  // Regressors the fit used, left out of the prediction.
  EXPECT_EQ(gp_failure_of(make_gp_prediction(15, 1, 2, 4, 1, 0)),
            "prediction_regressor_matrix is 0 x 0 but beta_vector with prediction_feature_matrix needs 4 x 2");
  // The reverse mismatch is refused as well: regressors are supplied, but an empty beta_vector
  // says that the fit had none.
  EXPECT_EQ(gp_failure_of(make_gp_prediction(15, 1, 0, 4, 1, 2)),
            "prediction_regressor_matrix is 4 x 2 but beta_vector with prediction_feature_matrix needs 4 x 0");

  // The density's m x m work: a packed precision and a square scratch.
  EXPECT_EQ(gp_failure_of(make_gp_prediction(2, 0, 0, 40000, 0, 0)),
            "a prediction of 40000 points from 2 samples needs about 17.9 GiB of workspace, more than the 4 GiB a "
            "request may take");
  // The mean alone needs no m x m work.
  auto mean_only = make_gp_prediction(2, 0, 0, 40000, 0, 0);
  // With the density, the 40000 x 40000 scratch takes 1.28e10 bytes and the packed triangle about
  // half of that, together the 17.9 GiB refused above. Without it both fall away and the same
  // extents pass.
  mean_only.compute_pdf = false;
  EXPECT_EQ(gp_failure_of(mean_only), "");

  // The request is rebuilt before a different field is spoiled, so that a message cannot come from
  // an earlier change.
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
  // Exactly two entries are accepted, so a surplus one is refused like a missing one instead of
  // being ignored.
  request.hyperparameter_vector = n_array<double, 1>{1.0, 0.1, 3.0};
  EXPECT_EQ(gp_failure_of(request), "incorrect number of hyperparameters");
  // The lower bounds differ: a noise ratio of 0 is allowed, while a length scale of 0 is not.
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
  // The variance has to be positive just for the density, so the same request passes below once
  // compute_pdf is off.
  request.s_squared = 0.0;
  EXPECT_EQ(gp_failure_of(request), "s_squared is 0: the predictive density needs a positive value");
  request.compute_pdf = false;
  EXPECT_EQ(gp_failure_of(request), "");
}

} // namespace
} // namespace telka::csven
