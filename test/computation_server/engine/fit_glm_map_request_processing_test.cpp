/*
 * Runs two validators over the same extents and compares their messages side by side: one for the
 * MAP fit, one for the Bayesian linear regression. A helper templated on the request type fills
 * the arrays with constants, calls the validator that belongs to the type and returns the
 * refusal's text, or an empty string on success. Since the values are finite constants, the
 * extents decide the outcome.
 */
#include "computation_server/engine/fit_glm_map_request_processing.hpp"

#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "computation_server/engine/fit_bayesian_glm_request_processing.hpp"
#include "computation_server/engine/request_validation.hpp"

namespace telka::csven {
namespace {

template <class Request>
std::string failure_of(long rows, long columns, long targets) {
  Request request;
  request.feature_matrix = n_array<double, 2>({rows, columns}, 0.5);
  request.target_vector = n_array<double, 1>(shape<1>{targets}, 1.0);
  try {
    // The branch has to be chosen at compile time: the validators take different request types,
    // and the discarded call is not instantiated for the other one.
    if constexpr (std::is_same_v<Request, csvpv1::fit_glm_map_request>) {
      validate_fit_glm_map_request(request);
    } else {
      validate_fit_bayesian_glm_request(request);
    }
  } catch (invalid_request_error const& e) {
    return e.what();
  }
  return "";
}

// The Jeffreys fit takes n >= d, the Bayesian linear regression n > d; both
// name a sample mismatch before an empty design and no samples before no
// features.
TEST(fit_glm_map_request_processing, validation_next_to_that_of_the_bayesian_glm_fit) {
  // One set of extents with a message for either fit. The 2 x 2 row is where they part: two
  // samples for two features pass the MAP fit and fail the Bayesian one.
  struct test_case {
    long rows, columns, targets;
    std::string map_failure, bayesian_failure;
  };
  // Rows with several faults fix the order. Extents 0, 0, 3 are empty and mismatched, and the
  // mismatch is reported; 0, 0, 0 agree but lack samples and features, and the samples are
  // reported.
  test_case const cases[] = {
      {6, 2, 6, "", ""},
      {2, 2, 2, "", "feature_matrix has 2 rows and 2 columns: the fit needs more samples than features"},
      {2, 3, 2, "feature_matrix has 2 rows and 3 columns: the fit needs at least as many samples as features",
       "feature_matrix has 2 rows and 3 columns: the fit needs more samples than features"},
      {6, 2, 5, "feature_matrix has 6 rows but target_vector has 5 entries",
       "feature_matrix has 6 rows but target_vector has 5 entries"},
      {0, 0, 3, "feature_matrix has 0 rows but target_vector has 3 entries",
       "feature_matrix has 0 rows but target_vector has 3 entries"},
      {0, 0, 0, "feature_matrix has no rows: at least one sample is needed",
       "feature_matrix has no rows: at least one sample is needed"},
      {6, 0, 6, "feature_matrix has no columns: at least one feature is needed",
       "feature_matrix has no columns: at least one feature is needed"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(failure_of<csvpv1::fit_glm_map_request>(c.rows, c.columns, c.targets), c.map_failure)
        << c.rows << " x " << c.columns << ", " << c.targets << " targets";
    // The extents are repeated in the output because several rows expect the same text.
    EXPECT_EQ(failure_of<csvpv1::fit_bayesian_glm_request>(c.rows, c.columns, c.targets), c.bayesian_failure)
        << c.rows << " x " << c.columns << ", " << c.targets << " targets";
  }
}

} // namespace
} // namespace telka::csven
