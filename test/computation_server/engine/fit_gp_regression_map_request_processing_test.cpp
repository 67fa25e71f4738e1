/*
 * Checks the validation of Gaussian process MAP fit requests. One helper builds a request from its
 * extents, another returns the validator's message or an empty string if the request passes. The
 * single test goes through extents, workspace, hyperparameters and non-finite data in turn,
 * reusing one request variable that is rebuilt where an earlier change would get in the way.
 */
#include "computation_server/engine/fit_gp_regression_map_request_processing.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "computation_server/engine/request_validation.hpp"

namespace telka::csven {
namespace {

std::string gp_failure_of(csvpv1::fit_gp_regression_map_request const& request) {
  try {
    validate_fit_gp_regression_map_request(request);
  } catch (invalid_request_error const& e) {
    return e.what();
  }
  return "";
}

// The rows of the regressor matrix are passed separately from n so that they can disagree. The
// hyperparameter vector is left empty, which the validator accepts.
csvpv1::fit_gp_regression_map_request make_gp_fit(long n, long d, long targets, long h_rows, long q) {
  csvpv1::fit_gp_regression_map_request request;
  request.feature_matrix = n_array<double, 2>({n, d}, 0.5);
  request.target_vector = n_array<double, 1>(shape<1>{targets}, 1.0);
  request.regressor_matrix = n_array<double, 2>({h_rows, q}, 1.0);
  return request;
}

TEST(fit_gp_regression_map_request_processing, gp_fit_request) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  // No regressors can be written as a 0 x 0 or as a 15 x 0 matrix, and both pass. With at least
  // one column the row count has to match, as the 14 x 2 case shows.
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
  // At quadratic growth, 6000 samples need (6000 / 8000)^2 = 0.5625 of the 4.8 GiB above, about
  // 2.7 GiB, which is below the limit.
  EXPECT_EQ(gp_failure_of(make_gp_fit(6000, 0, 6000, 0, 0)), "");

  auto request = make_gp_fit(15, 1, 15, 0, 0);
  // The same request is kept through the next cases; the vector is replaced as a whole each time,
  // so no value carries over.
  request.hyperparameter_vector = n_array<double, 1>{1.0};
  EXPECT_EQ(gp_failure_of(request), "incorrect number of hyperparameters");
  request.hyperparameter_vector = n_array<double, 1>{1.0, 0.1, nan};  // entries after the second are not read
  EXPECT_EQ(gp_failure_of(request), "");
  // The first entry is the length scale and the second the noise ratio. Zero is refused for the
  // ratio, so the bound is strict.
  request.hyperparameter_vector = n_array<double, 1>{1.0, 0.0};
  EXPECT_EQ(gp_failure_of(request), "hyperparameter_vector holds the noise ratio 0: it must be positive");
  request.hyperparameter_vector = n_array<double, 1>{-1.0, 0.1};
  EXPECT_EQ(gp_failure_of(request), "hyperparameter_vector holds the length scale -1: it must be positive");
  // NaN is reported as not finite instead of as not positive, so the finiteness check has to come
  // before the sign checks.
  request.hyperparameter_vector = n_array<double, 1>{nan, 0.1};
  EXPECT_EQ(gp_failure_of(request), "hyperparameter_vector holds a value that is not finite");

  // Rebuilt to drop the bad hyperparameters, which could otherwise be reported in place of the
  // target.
  request = make_gp_fit(15, 1, 15, 0, 0);
  request.target_vector[3] = nan;
  EXPECT_EQ(gp_failure_of(request), "target_vector holds a value that is not finite");
  // Two feature columns and one regressor column make room for a bad element away from the first
  // one, so the scan has to cover the whole matrix.
  request = make_gp_fit(15, 2, 15, 15, 1);
  request.feature_matrix(2, 1) = std::numeric_limits<double>::infinity();
  EXPECT_EQ(gp_failure_of(request), "feature_matrix holds a value that is not finite");
  request = make_gp_fit(15, 2, 15, 15, 1);
  request.regressor_matrix(4, 0) = nan;
  EXPECT_EQ(gp_failure_of(request), "regressor_matrix holds a value that is not finite");
}

} // namespace
} // namespace telka::csven
