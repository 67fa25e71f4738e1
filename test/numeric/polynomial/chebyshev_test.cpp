/*
 * Checks Chebyshev nodes, evaluation of a Chebyshev series, and integration of both coefficients
 * and samples. Each result is compared with an independent route: the cosine formula,
 * Gauss-Legendre quadrature or a closed-form antiderivative. The helpers wrap vectors as views
 * without copying, so a vector must outlive the view made from it.
 */
#include "numeric/polynomial/chebyshev.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/quadrature/gauss_legendre_quadrature.hpp"

namespace telka::nump {
namespace {

using vec = std::vector<double>;

n_array_view<double, 1> view(vec& v) { return {v.data(), static_cast<long>(v.size())}; }
n_array_view<double const, 1> cview(vec const& v) { return {v.data(), static_cast<long>(v.size())}; }

double const pi = 3.141592653589793;

TEST(chebyshev_nodes, small_counts) {
  // The single entry starts at 7 so that the expected 0 can only come from the call.
  vec five(5), two(2), one(1, 7.0);
  compute_chebyshev_nodes(view(five));
  compute_chebyshev_nodes(view(two));
  compute_chebyshev_nodes(view(one));
  EXPECT_EQ(five[0], -1.0);
  EXPECT_DOUBLE_EQ(five[1], -std::sqrt(0.5));
  EXPECT_EQ(five[2], 0.0);
  // Negative zero compares equal to zero, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(five[2]));
  EXPECT_DOUBLE_EQ(five[3], std::sqrt(0.5));
  EXPECT_EQ(five[4], 1.0);
  EXPECT_EQ(two, (vec{-1.0, 1.0}));
  EXPECT_EQ(one, (vec{0.0}));
}

TEST(chebyshev_nodes, ascending_and_mirrored_exactly) {
  for (long n = 2; n <= 40; ++n) {
    vec x(n);
    compute_chebyshev_nodes(view(x));
    for (long i = 0; i < n; ++i) {
      // Exact equality, not a tolerance. For odd n the middle node is compared with its own
      // negative, which forces it to be zero.
      ASSERT_EQ(x[n - 1 - i], -x[i]) << n;
      if (i > 0) {
        ASSERT_LT(x[i - 1], x[i]) << n;
      }
      ASSERT_NEAR(x[i], -std::cos(i * pi / (n - 1)), 1e-15) << n;
    }
  }
}

TEST(chebyshev_series, evaluation_matches_the_trigonometric_form) {
  vec c{1.5, -2, 0.25, 3, -0.75, 0.5};
  for (double x : {-1.0, -0.7, 0.0, 0.3, 0.99, 1.0}) {
    double expected = 0;
    // Uses T_k(x) = cos(k acos x), which is independent of any recurrence but valid only for x in
    // [-1, 1].
    for (long k = 0; k < 6; ++k) expected += c[k] * std::cos(k * std::acos(x));
    EXPECT_NEAR(evaluate_from_chebyshev_coefficients(cview(c), x), expected, 1e-14) << x;
  }
  // The braces create a temporary vector that lives until the end of the full expression, long
  // enough for this call but not for a stored view.
  EXPECT_EQ(evaluate_from_chebyshev_coefficients(cview({2.5}), 0.3), 2.5);
  EXPECT_EQ(evaluate_from_chebyshev_coefficients(cview({1, 2, 3}), 0.5), 1 + 2 * 0.5 + 3 * (2 * 0.25 - 1));
}

TEST(chebyshev_series, antiderivative_integrates_the_series) {
  // Ten points integrate polynomials exactly up to degree 19, far above the degree 5 of the
  // longest series here.
  auto rule = numqd::get_gauss_legendre_quadrature_point_weights(10);
  for (vec const& c : {vec{2.0}, vec{1.0, -3.0}, vec{0.5, 1, -2}, vec{1.5, -2, 0.25, 3, -0.75, 0.5}}) {
    long n = c.size();
    // Integration raises the degree by one, so the output needs one more coefficient than the
    // input.
    vec antiderivative(n + 1);
    integrate_chebyshev_coefficients(view(antiderivative), cview(c));
    // The constant coefficient is fixed at zero, so the antiderivative does not vanish at -1 and
    // F(-1) has to be subtracted below.
    EXPECT_EQ(antiderivative[0], 0.0);
    // F(b) - F(-1) against Gauss-Legendre on [-1, b].
    for (double b : {-0.5, 0.2, 1.0}) {
      double q = 0;
      for (long i = 0; i < 10; ++i) {
        // Maps a node from [-1, 1] to [-1, b]; the matching weight factor is (b + 1) / 2.
        double x = -1 + (b + 1) * (rule.nodes[i] + 1) / 2;
        q += rule.weights[i] * (b + 1) / 2 * evaluate_from_chebyshev_coefficients(cview(c), x);
      }
      double f = evaluate_from_chebyshev_coefficients(cview(antiderivative), b) -
                 evaluate_from_chebyshev_coefficients(cview(antiderivative), -1);
      EXPECT_NEAR(f, q, 1e-14) << n << " " << b;
    }
  }
}

TEST(chebyshev_series, running_integral) {
  vec out(4);
  // Three samples of the constant 1 are integrated onto four nodes, -1, -0.5, 0.5 and 1, where t +
  // 1 gives the expected values.
  integrate_chebyshev(view(out), cview({1.0, 1.0, 1.0}));
  vec expected{0, 0.5, 1.5, 2};
  for (long i = 0; i < 4; ++i) EXPECT_NEAR(out[i], expected[i], 1e-15) << i;
  // A cubic through 4 samples is its own interpolant: the integral from -1 of
  // x^3 + x is x^4/4 + x^2/2 - 3/4.
  vec x(4), samples(4), integral(5), x5(5);
  compute_chebyshev_nodes(view(x));
  compute_chebyshev_nodes(view(x5));
  for (long i = 0; i < 4; ++i) samples[i] = x[i] * x[i] * x[i] + x[i];
  integrate_chebyshev(view(integral), cview(samples));
  for (long i = 0; i < 5; ++i) {
    double t = x5[i];
    EXPECT_NEAR(integral[i], t * t * t * t / 4 + t * t / 2 - 0.75, 1e-15) << i;
  }
}

} // namespace
} // namespace telka::nump
