/*
 * Checks how weights fitted on normalized data become a raw-scale model. set_model writes the
 * sparse weights and the biases through the pointers in the model, and the tests compare them with
 * the formulas written out. Entry numbers run row by row, two features and then the bias, so a
 * number is 3 * row + column.
 */
#include "glm/sparse_model/model.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "model/preprocessing/regression_model_normalizer.hpp"

namespace telka::glmsm {
namespace {

// Two features of means (1, 3) and centred norms (2, 4) over four samples,
// targets of mean 5 (centred and rescaled by their norm).
struct normalized_problem {
  n_array<double, 2> x = n_array<double, 2>(4, 2);
  n_array<double, 1> y{4.0, 6.0, 4.0, 6.0};
  mdlpre::regression_model_normalizer normalizer;
  normalized_problem() {
    double a[4] = {0.0, 2.0, 0.0, 2.0}, b[4] = {1.0, 5.0, 5.0, 1.0};
    for (long i = 0; i < 4; ++i) {
      x(i, 0) = a[i];
      x(i, 1) = b[i];
    }
    mdlpre::regression_model_normalizer_options options{true, true, true, true, true};
    // Assigned in the body because x has to be filled first. The prediction check later reads x as
    // raw values.
    normalizer = mdlpre::regression_model_normalizer(options, x, y);
  }
};

TEST(set_model_test, weights_and_biases_on_the_raw_scale) {
  normalized_problem problem;
  auto const& nz = problem.normalizer;
  ASSERT_EQ(nz.num_features(), 3);
  sparse_matrix<double> weights;
  n_array<double, 1> bias(1);
  model m{&weights, &bias};
  // Feature 1 and the bias on.
  n_array<double, 1> w{0.7, -0.2};
  n_array<long, 1> numbers{1, 2};
  set_model(m, nz, w, numbers);
  double s = nz.target_rescale();
  double v = 0.7 * s;
  ASSERT_EQ(weights.rows(), 1);
  ASSERT_EQ(weights.nonzero_count(), 1);
  EXPECT_EQ(weights.column_indices()(0), 1);
  // With the centred norms as scales, v = 0.7 * 2 = 1.4 and the raw weight is 1.4 / 4 = 0.35.
  EXPECT_DOUBLE_EQ(weights.values()(0), v / nz.feature_rescale_vector()(1));
  // Expanding v * (x - mean) / rescale leaves a constant that the raw model can hold only in its
  // bias.
  double expected = nz.target_mean() - v * nz.feature_mean_vector()(1) / nz.feature_rescale_vector()(1) +
                    (-0.2 * s) / nz.feature_rescale_vector()(2);
  EXPECT_DOUBLE_EQ(bias(0), expected);
  // The predictions of the raw model equal the normalized model's, mapped back.
  for (long i = 0; i < 4; ++i) {
    double raw = weights.values()(0) * problem.x(i, 1) + bias(0);
    double normalized = 0.7 * (problem.x(i, 1) - nz.feature_mean_vector()(1)) / nz.feature_rescale_vector()(1) +
                        (-0.2) / nz.feature_rescale_vector()(2);
    EXPECT_NEAR(raw, nz.target_mean() + s * normalized, 1e-12);
  }
}

TEST(set_model_test, a_bias_only_model_has_no_entry) {
  normalized_problem problem;
  sparse_matrix<double> weights;
  n_array<double, 1> bias(3);
  model m{&weights, &bias};
  n_array<double, 1> w{0.5};
  n_array<long, 1> numbers{5};  // the bias of the second row
  set_model(m, problem.normalizer, w, numbers);
  // The weights start empty and one entry is on, so the three rows follow from the extent of the
  // bias.
  EXPECT_EQ(weights.rows(), 3);
  EXPECT_EQ(weights.columns(), 2);
  EXPECT_EQ(weights.nonzero_count(), 0);
  for (long r = 0; r <= 3; ++r) EXPECT_EQ(weights.row_offsets()(r), 0);
  auto const& nz = problem.normalizer;
  // Rows with nothing on still predict the target mean.
  EXPECT_DOUBLE_EQ(bias(0), nz.target_mean());
  EXPECT_DOUBLE_EQ(bias(1), nz.target_mean() + 0.5 * nz.target_rescale() / nz.feature_rescale_vector()(2));
  EXPECT_DOUBLE_EQ(bias(2), nz.target_mean());
}

} // namespace
} // namespace telka::glmsm
