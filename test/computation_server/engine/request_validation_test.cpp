/*
 * Checks the validations shared by the fit requests: matching extents of features and targets,
 * enough distinct class labels, and enough samples for the number of features. Small helpers build
 * the input and return the message of the invalid_request_error, or an empty string if the input
 * is accepted. The messages are compared word for word, including singular and plural forms.
 */
#include "computation_server/engine/request_validation.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace telka::csven {
namespace {

// The number of targets is independent of the number of rows, so that a mismatch can be built.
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
  // A design without columns is accepted with a bias, since the bias is then the one weight of the
  // model, and refused without it. The rows with a count of 1 pin the singular: "1 row" and "1
  // entry", but "0 rows".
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
  // This request breaks three rules at once: the lengths differ, there are no rows, and there is
  // neither a column nor a bias. The order of the checks decides which one the caller is told
  // about.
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
  // Repeated labels count once and need not be whole or positive: 2.5, -1 and 2.5 are two classes.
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

TEST(request_validation_test, features_against_samples) {
  struct test_case {
    long rows, columns;
    std::string covered, exceeded;  // failures of the two checks
  };
  // The two checks differ just where the counts are equal: 3 x 3 covers the features but does not
  // exceed them. With 5 x 3 both pass and with 2 x 3 both fail.
  test_case const cases[] = {
      {5, 3, "", ""},
      {3, 3, "", "feature_matrix has 3 rows and 3 columns: the fit needs more samples than features"},
      {1, 1, "", "feature_matrix has 1 row and 1 column: the fit needs more samples than features"},
      {2, 3, "feature_matrix has 2 rows and 3 columns: the fit needs at least as many samples as features",
       "feature_matrix has 2 rows and 3 columns: the fit needs more samples than features"},
  };
  // The check is a parameter so that one helper serves all three functions, which share the same
  // signature of a name and a matrix.
  auto failure = [](auto check, long rows, long columns) {
    n_array<double, 2> matrix({rows, columns}, 0.5);
    try {
      check("feature_matrix", matrix);
    } catch (invalid_request_error const& e) {
      return std::string(e.what());
    }
    // An explicit std::string is needed, because the return type is deduced and has to agree with
    // the other return.
    return std::string();
  };
  for (auto const& c : cases) {
    EXPECT_EQ(failure(validate_samples_cover_features, c.rows, c.columns), c.covered) << c.rows << " x " << c.columns;
    EXPECT_EQ(failure(validate_samples_exceed_features, c.rows, c.columns), c.exceeded) << c.rows << " x " << c.columns;
  }
  // This check looks at the columns alone: 4 x 0 fails although it has samples, and one column is
  // enough.
  EXPECT_EQ(failure(validate_has_features, 4, 0), "feature_matrix has no columns: at least one feature is needed");
  EXPECT_EQ(failure(validate_has_features, 4, 1), "");
}

} // namespace
} // namespace telka::csven
