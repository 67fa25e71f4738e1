/*
 * Checks the squared-error link, whose loss per sample is (eta - y)^2 without a factor of one
 * half. It has a single predictor row and needs no workspace, so null is passed wherever other
 * links take one. The tests cover the value and first derivative, the case of no predictor rows,
 * and the constant derivatives of order two to four.
 */
#include "model/loss_link/l2_loss_link.hpp"

#include <gtest/gtest.h>

#include "n_array/n_array.hpp"

namespace telka::mdll {
namespace {

// For sample 1 the residual is -2 - 1 = -3, so the value is 9 and the derivative 2 * -3 = -6.
// Inputs and results are exact in binary, which permits EXPECT_EQ. With one class the slice and
// the full matrix must equal the plain derivative.
TEST(l2_loss_link, value_and_first_derivative_are_those_of_the_squared_error) {
  l2_loss_link link;
  EXPECT_EQ(link.domain_extent(), 1);
  EXPECT_EQ(link.full_domain_extent(), 1);
  EXPECT_EQ(link.make_workspace(3), nullptr);
  n_array<double, 2> eta(1, 3);
  eta(0, 0) = 1.5, eta(0, 1) = -2.0, eta(0, 2) = 0.25;
  n_array<double, 1> y{1.0, 1.0, -0.75};
  n_array<double, 1> value(3), slice(3);
  n_array<double, 2> d1(1, 3), full(1, 3);
  EXPECT_TRUE(link.compute_workspace(eta.cview(), nullptr));
  ASSERT_TRUE(link.compute_value_vector(nullptr, y.cview(), eta.cview(), value.view()));
  ASSERT_TRUE(link.compute_derivative1_matrix(nullptr, y.cview(), eta.cview(), d1.view()));
  ASSERT_TRUE(link.compute_derivative1_slice_vector(nullptr, y.cview(), eta.cview(), 0, slice.view()));
  ASSERT_TRUE(link.compute_full_derivative1_matrix(nullptr, y.cview(), eta.cview(), full.view()));
  double expected_value[] = {0.25, 9.0, 1.0};
  double expected_d1[] = {1.0, -6.0, 2.0};
  for (long i = 0; i < 3; ++i) {
    EXPECT_EQ(value[i], expected_value[i]);
    EXPECT_EQ(d1(0, i), expected_d1[i]);
    EXPECT_EQ(slice[i], expected_d1[i]);
    EXPECT_EQ(full(0, i), expected_d1[i]);
  }
}

// An eta with 0 rows still carries the sample count in its columns, and the predictor counts as 0:
// target 3 gives the value 9 and the slice 2 * (0 - 3) = -6.
TEST(l2_loss_link, predictors_without_rows_are_zero) {
  l2_loss_link link;
  n_array<double, 2> eta(0, 2);
  n_array<double, 1> y{3.0, -0.5};
  n_array<double, 1> value(2), slice(2);
  ASSERT_TRUE(link.compute_value_vector(nullptr, y.cview(), eta.cview(), value.view()));
  ASSERT_TRUE(link.compute_derivative1_slice_vector(nullptr, y.cview(), eta.cview(), 0, slice.view()));
  EXPECT_EQ(value[0], 9.0);
  EXPECT_EQ(value[1], 0.25);
  EXPECT_EQ(slice[0], -6.0);
  EXPECT_EQ(slice[1], 1.0);
  // Matrix outputs without rows are left alone.
  n_array<double, 2> none(0, 2);
  EXPECT_TRUE(link.compute_derivative1_matrix(nullptr, y.cview(), eta.cview(), none.view()));
  EXPECT_TRUE(link.compute_derivative2_matrix(nullptr, y.cview(), eta.cview(), none.view()));
}

TEST(l2_loss_link, higher_derivatives_are_constants) {
  l2_loss_link link;
  n_array<double, 2> eta(1, 2);
  eta(0, 0) = 7.0, eta(0, 1) = -3.0;
  // Extreme targets show that the higher derivatives do not depend on y or eta.
  n_array<double, 1> y{100.0, -1e10};
  // Starting from -1 exposes entries that a call leaves unwritten, which matters most for the
  // expected zeros of orders three and four.
  n_array<double, 2> d2({1, 2}, -1.0), s2({1, 2}, -1.0), g2({1, 2}, -1.0), s3({1, 2}, -1.0);
  n_array<double, 1> d3(shape<1>{2}, -1.0), d4(shape<1>{2}, -1.0);
  ASSERT_TRUE(link.compute_derivative2_matrix(nullptr, y.cview(), eta.cview(), d2.view()));
  ASSERT_TRUE(link.compute_derivative2_slice_matrix(nullptr, y.cview(), eta.cview(), 0, s2.view()));
  ASSERT_TRUE(link.compute_derivative2_diagonal_matrix(nullptr, y.cview(), eta.cview(), g2.view()));
  ASSERT_TRUE(link.compute_derivative3_vector(nullptr, y.cview(), eta.cview(), 0, 0, 0, d3.view()));
  ASSERT_TRUE(link.compute_derivative3_slice_matrix(nullptr, y.cview(), eta.cview(), 0, s3.view()));
  ASSERT_TRUE(link.compute_derivative4_vector(nullptr, y.cview(), eta.cview(), 0, 0, 0, 0, d4.view()));
  for (long i = 0; i < 2; ++i) {
    EXPECT_EQ(d2[i], 2.0);
    EXPECT_EQ(s2[i], 2.0);
    EXPECT_EQ(g2[i], 2.0);
    EXPECT_EQ(d3[i], 0.0);
    EXPECT_EQ(s3[i], 0.0);
    EXPECT_EQ(d4[i], 0.0);
  }
}

} // namespace
} // namespace telka::mdll
