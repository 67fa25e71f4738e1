/*
 * Checks barycentric interpolation from samples at Chebyshev nodes, in one and two dimensions.
 * Polynomials of low enough degree must be reproduced to rounding error, a point on a node must
 * return its sample exactly, and an empty set of nodes must give NaN.
 */
#include "numeric/polynomial/barycentric_interpolation.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/polynomial/chebyshev.hpp"

namespace telka::nump {
namespace {

using vec = std::vector<double>;

vec nodes(long n) {
  vec x(n);
  compute_chebyshev_nodes({x.data(), n});
  return x;
}

TEST(barycentric_interpolation, reproduces_quadratics_and_hits_nodes_exactly) {
  auto quadratic = [](double x) { return 3 * x * x - 2 * x + 0.5; };
  // Three nodes are the fewest that determine a quadratic, so the smallest case has no degree to
  // spare.
  for (long n : {3L, 4L, 7L}) {
    vec x = nodes(n), v(n);
    for (long i = 0; i < n; ++i) v[i] = quadratic(x[i]);
    n_array_view<double const, 1> xs{x.data(), n}, vs{v.data(), n};
    // The barycentric formula divides by the distance to each node, so a hit needs its own path;
    // exact equality checks that the sample itself comes back.
    for (long i = 0; i < n; ++i) EXPECT_EQ(compute_barycentric_chebyshev_interpolation(xs, vs, x[i]), v[i]);
    for (double t : {-0.95, -0.3, 0.01, 0.6, 0.999}) {
      EXPECT_NEAR(compute_barycentric_chebyshev_interpolation(xs, vs, t), quadratic(t), 1e-14) << n << " " << t;
    }
  }
  // Not a polynomial of the space: a sample changed at one node changes the
  // interpolant between nodes.
  vec x = nodes(3), v{1, 1, 1};
  EXPECT_NEAR(compute_barycentric_chebyshev_interpolation({x.data(), 3}, {v.data(), 3}, 0.5), 1.0, 1e-15);
  // The nodes are -1, 0 and 1, so raising the middle sample by 1 adds 1 - x^2, which is 0.75 at x
  // = 0.5.
  v[1] = 2;
  EXPECT_NEAR(compute_barycentric_chebyshev_interpolation({x.data(), 3}, {v.data(), 3}, 0.5), 1.75, 1e-15);
  EXPECT_TRUE(std::isnan(compute_barycentric_chebyshev_interpolation({nullptr, 0}, {nullptr, 0}, 0.5)));
}

TEST(barycentric_interpolation, two_dimensions_are_separable) {
  long const n = 4;
  vec x = nodes(n), v(n * n);
  // Quadratic in each variable, so four nodes per direction reproduce it.
  auto f = [](double s, double t) { return (s * s + 1) * (t - 2) + s * t * t; };
  // The first coordinate varies fastest, so sample (1, 2) is v[1 + 2 * 4] = v[9].
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < n; ++i) v[i + j * n] = f(x[i], x[j]);
  n_array_view<double const, 1> xs{x.data(), n};
  n_array_view<double const, 2> vs{v.data(), n, n};
  for (double s : {-0.8, 0.1, 0.75})
    for (double t : {-0.4, 0.3, 0.9}) EXPECT_NEAR(compute_barycentric_chebyshev_interpolation(xs, vs, s, t), f(s, t), 1e-14);
  // Hits of both coordinates on nodes return the sample.
  EXPECT_EQ(compute_barycentric_chebyshev_interpolation(xs, vs, x[1], x[2]), v[1 + 2 * n]);
  // Only the second coordinate hits a node, so the first must still be interpolated.
  EXPECT_NEAR(compute_barycentric_chebyshev_interpolation(xs, vs, 0.3, x[3]), f(0.3, x[3]), 1e-14);
  EXPECT_TRUE(std::isnan(compute_barycentric_chebyshev_interpolation({nullptr, 0}, {nullptr, 0, 0}, 0.1, 0.2)));
}

} // namespace
} // namespace telka::nump
