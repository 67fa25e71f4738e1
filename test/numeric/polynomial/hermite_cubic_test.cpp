/*
 * Checks a cubic segment given by its end values and end slopes: value, first two derivatives, and
 * inversion from y back to x. Derivatives are compared with central differences, and inversions
 * are judged by how closely the cubic returns the requested y.
 */
#include "numeric/polynomial/hermite_cubic.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "numeric/solver/solver_error.hpp"

namespace telka::nump {
namespace {

TEST(hermite_cubic, identity_segment) {
  // The arguments are both x, both y, then both slopes, so this is y = x. Evaluation at -0.5 and 2
  // shows that the cubic continues beyond its ends.
  hermite_cubic p(0, 1, 0, 1, 1, 1);
  for (double x : {-0.5, 0.0, 0.25, 0.8, 1.0, 2.0}) {
    EXPECT_DOUBLE_EQ(p.compute_value(x), x);
    EXPECT_DOUBLE_EQ(p.compute_derivative1(x), 1.0);
    EXPECT_EQ(p.compute_derivative2(x), 0.0);
  }
  EXPECT_NEAR(p.invert(0.25), 0.25, 0.25e-6);
}

TEST(hermite_cubic, matches_end_conditions_and_finite_differences) {
  struct segment_case {
    double x0, x1, y0, y1, d0, d1;
  };
  for (auto c : {segment_case{1, 3, -2, 5, 0.5, 4}, segment_case{-1, -0.5, 10, 11, 0, 0},
                 segment_case{0, 0.5, -1, 0, 1.0733126291998991, 5.903219460599444}}) {
    hermite_cubic p(c.x0, c.x1, c.y0, c.y1, c.d0, c.d1);
    EXPECT_DOUBLE_EQ(p.compute_value(c.x0), c.y0);
    EXPECT_NEAR(p.compute_value(c.x1), c.y1, 1e-14);
    EXPECT_NEAR(p.compute_derivative1(c.x0), c.d0, 1e-14);
    EXPECT_NEAR(p.compute_derivative1(c.x1), c.d1, 1e-13);
    double d = 1e-5;
    for (double x : {c.x0 - 0.1, (c.x0 + c.x1) / 2, c.x1 + 0.3}) {
      EXPECT_NEAR(p.compute_derivative1(x), (p.compute_value(x + d) - p.compute_value(x - d)) / (2 * d), 1e-7);
      EXPECT_NEAR(p.compute_derivative2(x),
                  (p.compute_derivative1(x + d) - p.compute_derivative1(x - d)) / (2 * d), 1e-6);
    }
    // Inversion of rising segments through values inside.
    for (double s : {0.01, 0.3, 0.5, 0.97}) {
      // The target is a fraction s of the rise, so it lies between the end values and the inverse
      // must fall within the segment.
      double y = c.y0 + s * (c.y1 - c.y0);
      double x = p.invert(y);
      EXPECT_GE(x, c.x0);
      EXPECT_LE(x, c.x1);
      // The residual is relative to y. Within 2^-26 of zero the scale becomes about 1, since
      // dividing by such a small y would magnify harmless rounding.
      double scale = std::fabs(y) < 0x1p-26 ? std::fabs(y) + 1 : std::fabs(y);
      EXPECT_LT(std::fabs(p.compute_value(x) - y) / scale, 1e-6);
    }
  }
}

TEST(hermite_cubic, inverting_zero_uses_the_absolute_residual) {
  // Opposite end values with equal slopes put the zero at the midpoint. A target of 0 has no
  // relative residual, so convergence must be judged by the absolute one.
  hermite_cubic p(0, 1, -1, 1, 0.1, 0.1);
  double x = p.invert(0.0);
  EXPECT_LT(std::fabs(p.compute_value(x)), 1e-6);
  EXPECT_NEAR(x, 0.5, 1e-6); // the segment is odd about its midpoint
}

TEST(hermite_cubic, inverting_nan_exhausts_the_iterations) {
  hermite_cubic p(0, 1, 0, 1, 1, 1);
  // Comparisons with NaN are false, so no residual can pass as converged and only the iteration
  // limit ends the search.
  EXPECT_THROW(p.invert(std::numeric_limits<double>::quiet_NaN()), numslv::solver_max_iterations_exceeded_error);
}

} // namespace
} // namespace telka::nump
