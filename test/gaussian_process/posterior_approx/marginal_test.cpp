#include "gaussian_process/posterior_approx/marginal.hpp"

#include <cmath>
#include <ostream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "n_array/type/n_array.hpp"
#include "numeric/polynomial/chebyshev.hpp"

namespace telka::gprpx {
namespace {

// Column-major 2 x 2 of the rotation by angle: column 0 the first
// eigen-direction.
struct rotation {
  double v[4];
  explicit rotation(double angle) : v{std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle)} {}
  n_array_view<double const, 2> view() const { return {v, 2, 2}; }
};

TEST(get_axis_range, spans_the_corners_of_the_rectangle) {
  rotation identity(0.0);
  double lo, hi;
  get_axis_range(lo, hi, identity.view(), bracket{-1.0, 2.0, -3.0, 1.0}, 0);
  EXPECT_DOUBLE_EQ(lo, -1.0);
  EXPECT_DOUBLE_EQ(hi, 2.0);
  get_axis_range(lo, hi, identity.view(), bracket{-1.0, 2.0, -3.0, 1.0}, 1);
  EXPECT_DOUBLE_EQ(lo, -3.0);
  EXPECT_DOUBLE_EQ(hi, 1.0);
  // At 45 degrees the corners (e, f) sit at x = (e - f)/sqrt 2, y = (e + f)/sqrt 2.
  rotation r(M_PI / 4);
  get_axis_range(lo, hi, r.view(), bracket{-1.0, 2.0, -3.0, 1.0}, 0);
  EXPECT_NEAR(lo, (-1.0 - 1.0) / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(hi, (2.0 + 3.0) / std::sqrt(2.0), 1e-15);
  get_axis_range(lo, hi, r.view(), bracket{-1.0, 2.0, -3.0, 1.0}, 1);
  EXPECT_NEAR(lo, (-1.0 - 3.0) / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(hi, (2.0 + 1.0) / std::sqrt(2.0), 1e-15);
}

// The chord of the line through the rectangle, also where it is longer than
// the largest bracket value: the diagonal of a square turned by 45 degrees.
TEST(clip_along_axis, gives_the_whole_chord_through_the_rectangle) {
  struct chord_case {
    double angle;
    bracket ends;
    long axis;
    double x, lo, hi;
    bool crosses;
  };
  double s = std::sqrt(2.0);
  for (chord_case c : {chord_case{0.0, {-1.0, 2.0, -3.0, 1.0}, 0, 0.5, -3.0, 1.0, true},
                       chord_case{0.0, {-1.0, 2.0, -3.0, 1.0}, 1, -2.0, -1.0, 2.0, true},
                       chord_case{M_PI / 4, {-1.0, 1.0, -1.0, 1.0}, 0, 0.0, -s, s, true},
                       chord_case{M_PI / 4, {-1.0, 1.0, -1.0, 1.0}, 1, 0.0, -s, s, true},
                       chord_case{M_PI / 4, {-1.0, 1.0, -1.0, 1.0}, 0, 1.0, -(s - 1), s - 1, true},
                       chord_case{M_PI / 4, {-1.0, 1.0, -1.0, 1.0}, 0, 1.5, 0.0, 0.0, false}}) {
    rotation r(c.angle);
    double lo = 0, hi = 0;
    bool crosses = clip_along_axis(lo, hi, r.view(), c.ends, c.axis, c.x);
    EXPECT_EQ(crosses, c.crosses) << c.angle << " " << c.axis << " " << c.x;
    if (!crosses) continue;
    EXPECT_NEAR(lo, c.lo, 1e-14) << c.angle << " " << c.axis << " " << c.x;
    EXPECT_NEAR(hi, c.hi, 1e-14) << c.angle << " " << c.axis << " " << c.x;
  }
}

// Constant density: the chord length; a Gaussian slice: the error-function
// closed form; a line that misses the rectangle: 0.
TEST(integrate_slice, integrates_the_density_along_the_chord) {
  auto one = [](n_array_view<double, 1> out, n_array_view<double, 2>) {
    for (double& v : out) v = 1.0;
  };
  rotation r(M_PI / 4);
  EXPECT_NEAR(integrate_slice(one, r.view(), bracket{-1.0, 1.0, -1.0, 1.0}, 100, 0, 0.0), 2 * std::sqrt(2.0), 1e-14);
  EXPECT_EQ(integrate_slice(one, r.view(), bracket{-1.0, 1.0, -1.0, 1.0}, 100, 0, 1.5), 0.0);
  long calls = 0;
  auto gauss = [&](n_array_view<double, 1> out, n_array_view<double, 2> points) {
    ++calls;
    EXPECT_EQ(points.columns(), 50);
    for (long j = 0; j < points.columns(); ++j) {
      EXPECT_EQ(points(0, j), 0.5);
      out[j] = std::exp(-0.5 * points(1, j) * points(1, j));
    }
  };
  rotation identity(0.0);
  double expected = std::sqrt(M_PI / 2) * (std::erf(1 / std::sqrt(2.0)) + std::erf(3 / std::sqrt(2.0)));
  EXPECT_NEAR(integrate_slice(gauss, identity.view(), bracket{-1.0, 2.0, -3.0, 1.0}, 100, 0, 0.5), expected, 1e-14);
  EXPECT_EQ(calls, 1);
}

struct gaussian_case {
  double angle, sd0, sd1;
};

// Names the case by its fields: the record's padding bytes would otherwise
// go into the test's name.
void PrintTo(gaussian_case const& c, std::ostream* out) {
  *out << "angle=" << c.angle << " sd0=" << c.sd0 << " sd1=" << c.sd1;
}

class marginalize_test : public ::testing::TestWithParam<gaussian_case> {};

// A correlated Gaussian over a rectangle of 8 standard deviations each way:
// the marginal of either coordinate is the normal density of its variance
// (V diag(sd^2) V^T)_aa; ends 0, CDF from 0 to 1, and the normal CDF inside.
TEST_P(marginalize_test, gives_the_normal_marginals_of_a_gaussian) {
  auto c = GetParam();
  rotation r(c.angle);
  bracket ends{-8 * c.sd0, 8 * c.sd0, -8 * c.sd1, 8 * c.sd1};
  auto density = [&](n_array_view<double, 1> out, n_array_view<double, 2> points) {
    for (long j = 0; j < points.columns(); ++j) {
      double t0 = r.v[0] * points(0, j) + r.v[1] * points(1, j);
      double t1 = r.v[2] * points(0, j) + r.v[3] * points(1, j);
      // Unnormalized on purpose: the marginal divides by the total.
      out[j] = 3.5 * std::exp(-0.5 * (t0 * t0 / (c.sd0 * c.sd0) + t1 * t1 / (c.sd1 * c.sd1)));
    }
  };
  n_array<double, 1> pdf_nodes(100L), cdf_nodes(101L);
  nump::compute_chebyshev_nodes(pdf_nodes.view());
  nump::compute_chebyshev_nodes(cdf_nodes.view());
  auto scope = make_scoped_allocator();
  for (long axis = 0; axis < 2; ++axis) {
    SCOPED_TRACE(axis);
    marginal m;
    setup_marginal(m, scope, pdf_nodes.cview(), cdf_nodes.cview());
    ASSERT_EQ(m.pdf.size(), 100);
    ASSERT_EQ(m.cdf.size(), 101);
    marginalize(m, density, r.view(), ends, axis);
    EXPECT_EQ(m.pdf[0], 0.0);
    EXPECT_EQ(m.pdf[99], 0.0);
    EXPECT_EQ(m.cdf[0], 0.0);
    EXPECT_DOUBLE_EQ(m.cdf[100], 1.0);
    double va = r.v[axis] * r.v[axis] * c.sd0 * c.sd0 + r.v[axis + 2] * r.v[axis + 2] * c.sd1 * c.sd1;
    double sd = std::sqrt(va);
    double half = (m.hi - m.lo) / 2;
    for (double z : {-3.0, -1.7, -0.4, 0.0, 0.9, 2.2}) {
      double x = z * sd;
      double pdf = std::exp(-0.5 * z * z) / (sd * std::sqrt(2 * M_PI));
      EXPECT_NEAR(compute_pdf(m, x) / half, pdf, 1e-6 / sd) << z;
      EXPECT_NEAR(compute_cdf(m, x), 0.5 * std::erfc(-z / std::sqrt(2.0)), 1e-6) << z;
    }
    EXPECT_EQ(compute_pdf(m, m.lo - 0.1), 0.0);
    EXPECT_EQ(compute_pdf(m, m.hi + 0.1), 0.0);
    EXPECT_EQ(compute_cdf(m, m.lo - 0.1), 0.0);
    EXPECT_EQ(compute_cdf(m, m.hi + 0.1), 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(gaussians, marginalize_test,
                         ::testing::Values(gaussian_case{0.0, 1.0, 1.0}, gaussian_case{0.4, 0.3, 2.0},
                                           gaussian_case{M_PI / 4, 1.0, 0.5}, gaussian_case{2.5, 3.0, 0.2}));

// A density without mass has no marginal.
TEST(marginalize, fails_for_a_density_without_mass) {
  auto zero = [](n_array_view<double, 1> out, n_array_view<double, 2>) {
    for (double& v : out) v = 0.0;
  };
  n_array<double, 1> pdf_nodes(10L), cdf_nodes(11L);
  nump::compute_chebyshev_nodes(pdf_nodes.view());
  nump::compute_chebyshev_nodes(cdf_nodes.view());
  auto scope = make_scoped_allocator();
  marginal m;
  setup_marginal(m, scope, pdf_nodes.cview(), cdf_nodes.cview());
  rotation r(0.3);
  try {
    marginalize(m, zero, r.view(), bracket{-1.0, 1.0, -1.0, 1.0}, 0);
    FAIL();
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "marginal density has no mass");
  }
}

} // namespace
} // namespace telka::gprpx
