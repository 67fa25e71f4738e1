/*
 * Pins machine_epsilon to the spacing of doubles just above 1, which is 2^-52, and is_finite to
 * accept both zeros, the smallest subnormal and both signs of DBL_MAX while rejecting infinities
 * and NaN.
 */
#include "base/math/floating_point.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace telka::basmt {
namespace {

TEST(floating_point, machine_epsilon_is_the_gap_above_one) {
  EXPECT_EQ(machine_epsilon, std::nextafter(1.0, 2.0) - 1.0);
  EXPECT_EQ(machine_epsilon, std::ldexp(1.0, -52));
}

TEST(floating_point, only_numbers_up_to_the_largest_double_are_finite) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (double x : {0.0, -0.0, 1.0, -DBL_MAX, DBL_MAX, std::numeric_limits<double>::denorm_min()}) {
    EXPECT_TRUE(is_finite(x)) << x;
  }
  for (double x : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) EXPECT_FALSE(is_finite(x)) << x;
}

} // namespace
} // namespace telka::basmt
