#include "numeric/spline/monotonic_cubic_spline.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/polynomial/hermite_cubic.hpp"

namespace telka::numsl {
namespace {

using vec = std::vector<double>;

vec fit(vec const& x, vec const& y) {
  vec d(x.size());
  long n = x.size();
  fit_monotonic_cubic_spline({d.data(), n}, {x.data(), n}, {y.data(), n});
  return d;
}

double ulps(double a, double b) { return std::fabs(a - b) / std::ldexp(1.0, std::ilogb(b) - 52); }

TEST(monotonic_cubic_spline, worked_examples) {
  // Both ratios inside the circle of radius 3: the averaged secants stay.
  EXPECT_EQ(fit({0, 0.5, 1}, {-1, 0, 4}), (vec{2, 5, 8}));
  // Interval 0 has ratios (1, 5.5): both slopes shrink by 3 / sqrt(31.25);
  // interval 1 then has (0.2951609730299722, 1) and keeps them.
  vec d = fit({0, 0.5, 1}, {-1, 0, 10});
  vec expected{1.0733126291998991, 5.903219460599444, 20};
  for (int i = 0; i < 3; ++i) EXPECT_LE(ulps(d[i], expected[i]), 2.0) << i;
}

TEST(monotonic_cubic_spline, segments_are_monotone) {
  vec x{0, 0.1, 0.15, 0.6, 0.7, 2.0}, y{0, 5, 5.01, 5.02, 9, 9.5};
  vec d = fit(x, y);
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    nump::hermite_cubic p(x[i], x[i + 1], y[i], y[i + 1], d[i], d[i + 1]);
    double previous = p.compute_value(x[i]);
    for (int k = 1; k <= 200; ++k) {
      double v = p.compute_value(x[i] + (x[i + 1] - x[i]) * k / 200);
      ASSERT_GE(v, previous - 1e-12) << "segment " << i << " step " << k;
      previous = v;
    }
  }
  // Falling data: the slopes are those of the mirrored data, negated.
  vec negative(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) negative[i] = -y[i];
  vec e = fit(x, negative);
  for (std::size_t i = 0; i < d.size(); ++i) EXPECT_EQ(e[i], -d[i]);
}

TEST(monotonic_cubic_spline, flat_intervals_and_single_knots) {
  EXPECT_EQ(fit({0, 1, 2}, {1, 1, 3}), (vec{0, 0, 2}));
  EXPECT_EQ(fit({0.5}, {3}), (vec{0}));
}

} // namespace
} // namespace telka::numsl
