#include "gaussian_process/posterior_approx/monotonic_transformer.hpp"

#include <cmath>
#include <ostream>

#include <gtest/gtest.h>

#include "testing/finite_difference.hpp"

namespace telka::gprpx {
namespace {

struct transformer_case {
  double angle; // of the first eigenvector
  bool flipped; // second eigenvector -(rotated e2) instead of +
  bracket ends;
};

// Names the case by its fields: the record's padding bytes would otherwise
// go into the test's name.
void PrintTo(transformer_case const& c, std::ostream* out) {
  *out << "angle=" << c.angle << (c.flipped ? " flipped" : "") << " ends=" << c.ends[0] << "," << c.ends[1] << ","
       << c.ends[2] << "," << c.ends[3];
}

class monotonic_transformer_test : public ::testing::TestWithParam<transformer_case> {
protected:
  monotonic_transformer make() const {
    auto const& c = GetParam();
    double m[2] = {0.7, -2.5};
    double co = std::cos(c.angle), si = std::sin(c.angle), sign = c.flipped ? -1.0 : 1.0;
    double v[4] = {co, si, -sign * si, sign * co};
    return monotonic_transformer(n_array_view<double const, 1>(m, 2), n_array_view<double const, 2>(v, 2, 2),
                                 c.ends);
  }
  // The eigen coordinates of a point of the u plane.
  static void eigen_coordinates(double t[2], monotonic_transformer const& m, double const u[2]) {
    double d0 = u[0] - m.mode[0], d1 = u[1] - m.mode[1];
    t[0] = m.v[0] * d0 + m.v[1] * d1;
    t[1] = m.v[2] * d0 + m.v[3] * d1;
  }
};

// The centre goes to the mode, the corners to the corners of the bracket
// rectangle, each unit-square axis monotonically onto its eigen-direction,
// and from_canonical_point undoes to_canonical_point.
TEST_P(monotonic_transformer_test, maps_the_unit_square_monotonically_onto_the_bracket_rectangle) {
  auto m = make();
  auto const& ends = GetParam().ends;
  double u[2], w[2] = {0.5, 0.5};
  m.to_canonical_point(n_array_view<double, 1>(u, 2), n_array_view<double const, 1>(w, 2));
  EXPECT_DOUBLE_EQ(u[0], 0.7);
  EXPECT_DOUBLE_EQ(u[1], -2.5);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      double c[2] = {static_cast<double>(i), static_cast<double>(j)}, t[2];
      m.to_canonical_point(n_array_view<double, 1>(u, 2), n_array_view<double const, 1>(c, 2));
      eigen_coordinates(t, m, u);
      EXPECT_NEAR(t[0], ends[i], 1e-14);
      EXPECT_NEAR(t[1], ends[2 + j], 1e-14);
    }
  }
  for (long b = 0; b < 2; ++b) {
    double previous = -INFINITY;
    for (long k = 0; k <= 200; ++k) {
      double p[2] = {0.3, 0.8}, t[2];
      p[b] = k / 200.0;
      m.to_canonical_point(n_array_view<double, 1>(u, 2), n_array_view<double const, 1>(p, 2));
      eigen_coordinates(t, m, u);
      EXPECT_GT(t[b], previous) << b << " " << k;
      previous = t[b];
      double back[2];
      m.from_canonical_point(n_array_view<double, 1>(back, 2), n_array_view<double const, 1>(u, 2));
      // The inversion stops at a relative residual of 1e-6 in t.
      EXPECT_NEAR(back[0], p[0], 1e-5 * (1 + std::fabs(ends[0]) + ends[1]));
      EXPECT_NEAR(back[1], p[1], 1e-5 * (1 + std::fabs(ends[2]) + ends[3]));
    }
  }
  // In place, as the posterior density maps its points.
  double p[2] = {0.1, 0.65};
  m.to_canonical_point(n_array_view<double, 1>(p, 2), n_array_view<double const, 1>(p, 2));
  m.from_canonical_point(n_array_view<double, 1>(p, 2), n_array_view<double const, 1>(p, 2));
  EXPECT_NEAR(p[0], 0.1, 1e-5);
  EXPECT_NEAR(p[1], 0.65, 1e-5);
}

// The derivative is |det| of the Jacobian of to_canonical_point, checked by
// central differences on both halves of each axis.
TEST_P(monotonic_transformer_test, derivative_is_the_jacobian_determinant) {
  auto m = make();
  for (double a : {0.05, 0.3, 0.45, 0.55, 0.8, 0.97}) {
    for (double b : {0.1, 0.4, 0.6, 0.9}) {
      double w[2] = {a, b};
      double jac[2][2];
      for (long k = 0; k < 2; ++k) {
        auto component = [&](long row) {
          return [&, row](double x) {
            double p[2] = {w[0], w[1]}, u[2];
            p[k] = x;
            m.to_canonical_point(n_array_view<double, 1>(u, 2), n_array_view<double const, 1>(p, 2));
            return u[row];
          };
        };
        jac[0][k] = testkit::central_difference(component(0), w[k], 1e-6);
        jac[1][k] = testkit::central_difference(component(1), w[k], 1e-6);
      }
      double det = std::fabs(jac[0][0] * jac[1][1] - jac[0][1] * jac[1][0]);
      double analytic = m.compute_derivative1(n_array_view<double const, 1>(w, 2));
      EXPECT_GT(analytic, 0);
      EXPECT_NEAR(analytic, det, 1e-6 * det) << a << " " << b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    rectangles, monotonic_transformer_test,
    ::testing::Values(transformer_case{0.0, false, {-1.0, 1.0, -2.0, 2.0}},
                      transformer_case{0.6, false, {-0.4, 1.7, -3.0, 0.8}},
                      transformer_case{2.2, true, {-5.0, 0.3, -0.2, 6.0}},
                      // So lopsided that the spline's slopes are shrunk.
                      transformer_case{-1.0, true, {-0.1, 4.0, -6.0, 0.05}}));

// The axis map is the monotone spline through (0, lo), (0.5, 0), (1, hi):
// continuous with a continuous slope at 0.5, and of the slopes of the spline
// helper (for lo = -1, hi = 4: secants 2 and 8, slopes 2, 5, 8).
TEST(fit_axis_transform, joins_two_hermite_segments_through_the_three_knots) {
  std::array<nump::hermite_cubic, 2> s;
  fit_axis_transform(s, -1.0, 4.0);
  EXPECT_DOUBLE_EQ(s[0].compute_value(0.0), -1.0);
  EXPECT_DOUBLE_EQ(s[0].compute_value(0.5), 0.0);
  EXPECT_DOUBLE_EQ(s[1].compute_value(0.5), 0.0);
  EXPECT_DOUBLE_EQ(s[1].compute_value(1.0), 4.0);
  EXPECT_DOUBLE_EQ(s[0].compute_derivative1(0.0), 2.0);
  EXPECT_DOUBLE_EQ(s[0].compute_derivative1(0.5), 5.0);
  EXPECT_DOUBLE_EQ(s[1].compute_derivative1(0.5), 5.0);
  EXPECT_DOUBLE_EQ(s[1].compute_derivative1(1.0), 8.0);
}

} // namespace
} // namespace telka::gprpx
