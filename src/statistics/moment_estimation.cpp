/*
 * Samples the density once, then makes two passes over the samples: one for the total mass and the
 * mean, one for the spread about that finished mean.
 */
#include "statistics/moment_estimation.hpp"

#include "base/assert/assert.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "n_array/expression/reduction.hpp"
#include "numeric/quadrature/gauss_legendre_quadrature.hpp"

namespace telka::satpty {

void estimate_moments(double& mean, double& variance,
                      basf::function_ref<void(n_array_view<double, 1> out, n_array_view<double const, 1> points)> density,
                      double a, double b, long n) {
  TELKA_ASSERT(n >= 1);
  TELKA_ASSERT(n <= numqd::gauss_legendre_max_nodes);
  auto rule = numqd::get_gauss_legendre_quadrature_point_weights(n);
  auto scope = make_scoped_allocator();
  n_array_view<double, 1> points(scope.allocate_array<double>(static_cast<std::size_t>(n)), n);
  n_array_view<double, 1> values(scope.allocate_array<double>(static_cast<std::size_t>(n)), n);
  double half_width = (b - a) / 2;
  double center = (a + b) / 2;
  // Maps the rule's nodes from [-1, 1]: for a = 2, b = 6 a node at 0.5 lands at 0.5 * 2 + 4 = 5.
  for (long i = 0; i < n; ++i) points(i) = rule.nodes(i) * half_width + center;
  density(values, points);

  neumaier_sum mass;
  neumaier_sum first;
  for (long i = 0; i < n; ++i) {
    double wf = rule.weights(i) * values(i);
    mass.add(wf);
    first.add(wf * points(i));
  }
  // Not the true integral, as the half-width is left out: a density of 1 on [2, 6] gives 2, not 4.
  // If every sample is 0, both results are NaN.
  double z = mass.result();
  double m = first.result() / z;
  neumaier_sum second;
  for (long i = 0; i < n; ++i) {
    double e = points(i) - m;
    second.add(e * e * rule.weights(i) * values(i));
  }
  mean = m;
  variance = second.result() / z;
}

} // namespace telka::satpty
