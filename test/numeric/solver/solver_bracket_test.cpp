#include "numeric/solver/solver_bracket.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace telka::numslv {
namespace {

double const nan = std::numeric_limits<double>::quiet_NaN();

TEST(solver_bracket, safeguard_of_a_valid_bracket) {
  struct safeguard_case {
    double lo, hi, tolerance, x, expected;
  };
  for (auto const& c : {
           safeguard_case{0, 1, 1e-13, 2.0, 0.5},   // clamped to the end 1: bisected
           safeguard_case{0, 1, 1e-13, 0.3, 0.3},   // inside: unchanged
           safeguard_case{0, 1, 0.25, 0.9, 0.5},    // r = 0.1 < 0.25
           safeguard_case{0, 1, 0.25, 0.5, 0.5},    // r = 0.5
           safeguard_case{0, 1, 1e-13, -3.0, 0.5},  // clamped to the end 0
           safeguard_case{1, 0, 1e-13, 0.3, 0.3},   // ends in the other order
           safeguard_case{4, -2, 0.1, 3.9, 1.0},    // midpoint lo + (hi - lo) / 2
           safeguard_case{4, -2, 0.01, 3.9, 3.9}}) {
    solver_bracket b(c.lo, c.hi, -1, 1);
    ASSERT_TRUE(b.is_valid());
    EXPECT_EQ(b.safeguard(c.tolerance, c.x), c.expected) << c.lo << " " << c.hi << " " << c.x;
  }
}

TEST(solver_bracket, safeguard_of_an_invalid_bracket_leaves_x_unchanged) {
  for (auto const& b : {solver_bracket(0, 1, 1, 2), solver_bracket(0, 1, -1, -2), solver_bracket(0, 1, nan, 1),
                        solver_bracket()}) {
    EXPECT_FALSE(b.is_valid());
    for (double x : {-5.0, 0.3, 1.0, 7.0}) EXPECT_EQ(b.safeguard(1e-13, x), x);
  }
}

TEST(solver_bracket, signs_come_from_the_sign_bit) {
  EXPECT_TRUE(solver_bracket(0, 1, -0.0, 0.0).is_valid());
  EXPECT_TRUE(solver_bracket(0, 1, -nan, 3).is_valid());
  EXPECT_FALSE(solver_bracket(0, 1, nan, 3).is_valid());
  solver_bracket b(0, 1, -0.0, nan);
  EXPECT_EQ(b.sign_lo, -1);
  EXPECT_EQ(b.sign_hi, 1);
}

TEST(solver_bracket, update_fills_the_first_end_then_the_opposite_one) {
  solver_bracket b;
  EXPECT_TRUE(std::isnan(b.sign_lo) && std::isnan(b.sign_hi));
  b.update_bracket(2.0, 5.0);
  EXPECT_EQ(b.lo, 2.0);
  EXPECT_EQ(b.sign_lo, 1);
  EXPECT_TRUE(std::isnan(b.sign_hi));
  EXPECT_FALSE(b.is_valid());
  b.update_bracket(1.5, 0.5); // same sign: replaces the first end again
  EXPECT_EQ(b.lo, 1.5);
  EXPECT_FALSE(b.is_valid());
  b.update_bracket(1.0, -0.25); // opposite sign: sets the second end
  EXPECT_EQ(b.hi, 1.0);
  EXPECT_EQ(b.sign_hi, -1);
  EXPECT_TRUE(b.is_valid());
  b.update_bracket(1.2, -0.1); // from now on the end with the same sign moves
  EXPECT_EQ(b.lo, 1.5);
  EXPECT_EQ(b.hi, 1.2);
  b.update_bracket(1.3, 0.1);
  EXPECT_EQ(b.lo, 1.3);
  EXPECT_EQ(b.hi, 1.2);
}

} // namespace
} // namespace telka::numslv
