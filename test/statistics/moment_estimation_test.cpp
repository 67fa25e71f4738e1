#include "statistics/moment_estimation.hpp"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

namespace telka::satpty {
namespace {

TEST(estimate_moments, polynomial_densities) {
  struct moment_case {
    char const* name;
    std::function<double(double)> f;
    double a, b;
    long n;
    double mean, variance;
  };
  for (auto const& c : {
           moment_case{"constant on [0, 2]", [](double) { return 1.0; }, 0, 2, 10, 1, 1.0 / 3},
           // Not normalized: the scale cancels. E x = 2, E x^2 = 81/4 / 9/2.
           moment_case{"7x on [0, 3]", [](double x) { return 7 * x; }, 0, 3, 10, 2, 0.5},
           // Symmetric about 1, E (x - 1)^4 / E (x - 1)^2 = 12/5; given with a > b: the
           // orientation cancels as well.
           moment_case{"(x - 1)^2 on [3, -1]", [](double x) { return (x - 1) * (x - 1); }, 3, -1, 3, 1, 2.4},
       }) {
    int calls = 0;
    auto density = [&](n_array_view<double, 1> out, n_array_view<double const, 1> points) {
      ++calls;
      ASSERT_EQ(out.extent(), c.n);
      ASSERT_EQ(points.extent(), c.n);
      for (long i = 0; i < c.n; ++i) out(i) = c.f(points(i));
    };
    double mean = 0, variance = 0;
    estimate_moments(mean, variance, density, c.a, c.b, c.n);
    EXPECT_EQ(calls, 1) << c.name;
    EXPECT_NEAR(mean, c.mean, 1e-14) << c.name;
    EXPECT_NEAR(variance, c.variance, 1e-14) << c.name;
  }
}

TEST(estimate_moments, gaussian_on_a_wide_interval) {
  // N(0.5, 0.3^2) on [-3, 4]: the tails beyond are below 1e-25.
  auto density = [](n_array_view<double, 1> out, n_array_view<double const, 1> points) {
    for (long i = 0; i < out.extent(); ++i) out(i) = std::exp(-0.5 * std::pow((points(i) - 0.5) / 0.3, 2));
  };
  double mean = 0, variance = 0;
  estimate_moments(mean, variance, density, -3, 4, 100);
  EXPECT_NEAR(mean, 0.5, 1e-13);
  EXPECT_NEAR(variance, 0.09, 1e-13);
}

} // namespace
} // namespace telka::satpty
