#include "numeric/special_function.hpp"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "testing/finite_difference.hpp"

namespace telka::numsf {
namespace {

TEST(special_function, gamma_values) {
  EXPECT_NEAR(log_gamma_ratio(5.0, 3.0), std::log(12.0), 1e-15);
  EXPECT_NEAR(gamma_ratio(0.5, 1.5), 2.0, 1e-15);
  EXPECT_NEAR(tgamma(5.0), 24.0, 1e-13);
  // Gamma(1, x) = e^-x and Gamma(0.5, x) = sqrt(pi) erfc(sqrt(x)).
  EXPECT_NEAR(tgamma(1.0, 2.0), std::exp(-2.0), 1e-16);
  EXPECT_NEAR(tgamma(0.5, 0.7), std::sqrt(M_PI) * std::erfc(std::sqrt(0.7)), 1e-15);
}

TEST(special_function, an_underflowing_ratio_has_a_finite_logarithm) {
  // nu/2 and (m + nu)/2 of 400 prediction points and 15 samples: the ratio is
  // far below the smallest double, its logarithm about -890.
  double a = 7.5;
  double b = 207.5;
  double expected = std::lgamma(a) - std::lgamma(b);
  EXPECT_LT(expected, -800.0);
  EXPECT_NEAR(log_gamma_ratio(a, b), expected, 1e-12 * std::fabs(expected));
  // A tiny ratio that is still a double is taken as it is.
  EXPECT_NEAR(log_gamma_ratio(7.5, 157.5), std::lgamma(7.5) - std::lgamma(157.5), 1e-12 * 630.0);
}

TEST(special_function, failures_come_from_the_library) {
  EXPECT_THROW(log_gamma_ratio(0.0, 1.0), std::domain_error);
  EXPECT_THROW(gamma_ratio(1.0, -1.0), std::domain_error);
  EXPECT_THROW(tgamma(200.0), std::overflow_error);
  // A ratio beyond the double range fails rather than giving a logarithm.
  EXPECT_THROW(log_gamma_ratio(200.0, 1.0), std::overflow_error);
}

TEST(special_function, smooth_absolute_value) {
  smooth_abs_approximator one(1.0);
  EXPECT_NEAR(one.compute_value(0.0), 2.0 * std::log(2.0), 1e-15);
  EXPECT_EQ(one.compute_value(1000.0), 1000.0);
  EXPECT_EQ(one.compute_derivative1(1000.0), 1.0);
  EXPECT_GT(one.compute_value(0.3), 0.3);

  smooth_abs_approximator zero(0.0);
  EXPECT_EQ(zero.compute_value(-2.5), 2.5);
  EXPECT_EQ(zero.compute_derivative1(-0.0), -1.0);
  EXPECT_EQ(zero.compute_derivative1(0.0), 1.0);
  EXPECT_EQ(zero.compute_derivative2(1.0), 0.0);
}

TEST(special_function, smooth_absolute_value_derivatives_match_differences) {
  smooth_abs_approximator f(0.7);
  for (double x : {-2.0, -0.3, 0.0, 0.4, 1.5}) {
    SCOPED_TRACE(x);
    double h = 1e-5;
    EXPECT_NEAR(f.compute_derivative1(x), testkit::central_difference([&](double t) { return f.compute_value(t); }, x, h), 1e-9);
    EXPECT_NEAR(f.compute_derivative2(x),
                testkit::central_difference([&](double t) { return f.compute_derivative1(t); }, x, h), 1e-8);
    EXPECT_NEAR(f.compute_derivative3(x),
                testkit::central_difference([&](double t) { return f.compute_derivative2(t); }, x, h), 1e-8);
    EXPECT_NEAR(f.compute_derivative4(x),
                testkit::central_difference([&](double t) { return f.compute_derivative3(t); }, x, h), 1e-7);
  }
}

} // namespace
} // namespace telka::numsf
