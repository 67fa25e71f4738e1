#include "optimization/algorithm/quadratic_model.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "linear_algebra/decomposition.hpp"
#include "n_array/n_array.hpp"
#include "testing/array_builders.hpp"

namespace telka::opta {
namespace {

using telka::testkit::symmetric_matrix_of;
using symmetric = n_array<double, 2, linb::symmetric_structure>;

TEST(quadratic_model, expected_step_delta) {
  auto h = symmetric_matrix_of(2, {4, 1, 1, 3});
  n_array<double, 1> g{1, 2}, s{0.5, -1};
  // g.s = -1.5; s^T H s = 1 - 1 + 3 = 3.
  EXPECT_EQ(compute_expected_step_delta(g, h, s), 0.0);
  // The upper triangle is not read.
  h.data()[2] = 1e9;
  EXPECT_EQ(compute_expected_step_delta(g, h, s), 0.0);
  // Compensated: 1e16 + 1 - 1e16 keeps the 1.
  n_array<double, 1> big{1e16, 1, -1e16}, ones{1, 1, 1};
  symmetric zero({3, 3}, 0.0);
  EXPECT_EQ(compute_expected_step_delta(big, zero, ones), 1.0);
  n_array<double, 1> empty;
  EXPECT_EQ(compute_expected_step_delta(empty, symmetric({0, 0}), empty), 0.0);
}

TEST(quadratic_model, lower_positive_definite_bound) {
  // H = [[1, 2], [2, 1]] fails at pivot 1: L_1 = [1], l = 2, d = 1 - 4 = -3,
  // w = 2; the bound is 0 + 3 / 5, where H + 0.6 I is singular along (2, -1).
  auto h = symmetric_matrix_of(2, {1, 2, 2, 1});
  n_array<double, 2> working({2, 2}, 0.0);
  working(0, 0) = 1.0;
  working(1, 0) = 2.0;
  double bound = bound_lower_positive_definite_adjustment(0.0, h, working.view().block(0, 0, 1, 1), working.view());
  EXPECT_DOUBLE_EQ(bound, 0.6);
  double curvature = 4 * (1 + bound) - 2 * 2 * 2 + (1 + bound);
  EXPECT_NEAR(curvature, 0.0, 1e-15);
  // The bound is below the smallest shift that makes H positive definite (1).
  EXPECT_LT(bound, 1.0);

  // Failure at the first pivot: -H_00.
  auto negative = symmetric_matrix_of(2, {-3, 0, 0, 1});
  EXPECT_EQ(bound_lower_positive_definite_adjustment(1.0, negative, working.view().block(0, 0, 0, 0), working.view()),
            3.0);
}

TEST(quadratic_model, lower_positive_definite_bound_from_a_failed_factorization) {
  // H = [[2, 1, 1], [1, 2, 1], [1, 1, -1]] fails at pivot 2: with A11 the
  // leading 2 x 2 block and b = (1, 1), w = A11^-1 b = (1/3, 1/3) and
  // d = -1 - b.w = -5/3, so the bound is (5/3) / (1 + 2/9) = 15/11.
  auto h = symmetric_matrix_of(3, {2, 1, 1, 1, 2, 1, 1, 1, -1});
  symmetric working(h);
  auto [leading, trailing] = lind::compute_inplace_cholesky_decomposition_until_failure(working.view());
  ASSERT_EQ(leading.rows(), 2);
  n_array_subview<double const, 2> factor(leading.data(), {2, 2}, leading.strides());
  double bound =
      bound_lower_positive_definite_adjustment(0.0, h, factor, n_array_view<double const, 2>(working.data(), 3, 3));
  EXPECT_NEAR(bound, 15.0 / 11.0, 1e-15);
  // H + bound I is singular along (w, -1).
  double v[3] = {1.0 / 3, 1.0 / 3, -1.0};
  double curvature = 0.0;
  for (long i = 0; i < 3; ++i)
    for (long j = 0; j < 3; ++j) curvature += v[i] * (h(i, j) + (i == j ? bound : 0.0)) * v[j];
  EXPECT_NEAR(curvature, 0.0, 1e-14);
}

TEST(quadratic_model, second_order_step) {
  n_array<double, 1> g{1, 2}, step(2);
  EXPECT_TRUE(compute_second_order_step(step, g, symmetric_matrix_of(2, {4, 1, 1, 3})));
  EXPECT_NEAR(step(0), -1.0 / 11, 1e-15);
  EXPECT_NEAR(step(1), -7.0 / 11, 1e-15);
  EXPECT_FALSE(compute_second_order_step(step, g, symmetric_matrix_of(2, {1, 2, 2, 1})));
}

} // namespace
} // namespace telka::opta
