/*
 * Checks the validation of Bayesian Gaussian process fit requests. A helper builds a request from
 * a tolerance, the extents and an optional start vector, and returns the refusal's text or an
 * empty string. The table changes one aspect at a time: tolerance, start vector, matching extents,
 * number of regressors and estimated workspace.
 */
#include "computation_server/engine/fit_bayesian_gp_regression_request_processing.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "computation_server/engine/request_validation.hpp"

namespace telka::csven {
namespace {

std::string bayesian_gp_fit_failure_of(double tolerance, long n, long targets, long q, std::vector<double> start) {
  csvpv1::fit_bayesian_gp_regression_request request;
  request.interpolation_tolerance = tolerance;
  request.feature_matrix = n_array<double, 2>({n, 1}, 0.5);
  // Without regressors the matrix is 0 x 0, not n x 0, and the validator has to take that as a
  // model without regressors although the row count differs from n.
  request.regressor_matrix = n_array<double, 2>({q > 0 ? n : 0, q}, 1.0);
  request.target_vector = n_array<double, 1>(shape<1>{targets}, 1.0);
  request.hyperparameter_vector.resize(static_cast<long>(start.size()));
  // An empty start leaves the vector empty, which is accepted. One entry is too few, two are
  // enough, and of three the last may even be NaN.
  for (std::size_t i = 0; i < start.size(); ++i) request.hyperparameter_vector(static_cast<long>(i)) = start[i];
  try {
    validate_fit_bayesian_gp_regression_request(request);
  } catch (invalid_request_error const& e) {
    return e.what();
  }
  return "";
}

TEST(fit_bayesian_gp_regression_request_processing, bayesian_gp_fit_request) {
  double const inf = std::numeric_limits<double>::infinity();
  double const nan = std::numeric_limits<double>::quiet_NaN();
  // The number of targets is separate from n so that a mismatch can be built. An empty failure
  // means the request is accepted.
  struct test_case {
    double tolerance;
    long n, targets, q;
    std::vector<double> start;
    std::string failure;
  };
  // The workspace grows with the square of the samples: 8000 x 8000 doubles take about 0.48 GiB,
  // and the 4.8 GiB reported is about ten times that. The request itself holds few numbers, so the
  // case stays cheap.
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

} // namespace
} // namespace telka::csven
