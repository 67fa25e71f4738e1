/*
 * Divides two sums built from the same node terms, so a common factor in the weights cancels; the
 * two-dimensional overload collapses each column at x into scoped memory and runs the same routine
 * over those results at y.
 */
#include "numeric/polynomial/barycentric_interpolation.hpp"

#include <limits>

#include "n_array/type/n_array.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::nump {

namespace {

// Weight of node i of n: (-1)^i, halved at both ends.
double barycentric_weight(long i, long n) {
  double w = i % 2 == 0 ? 1.0 : -1.0;
  if (i == 0 || i == n - 1) w *= 0.5;
  return w;
}

template <class Values>
double interpolate(n_array_view<double const, 1> nodes, Values const& values, double x) {
  long const n = nodes.size();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  double numerator = 0, denominator = 0;
  for (long i = 0; i < n; ++i) {
    // An exact hit has to leave before the division below: x - nodes[i] would be 0, the
    // denominator would turn infinite and the quotient NaN.
    if (x == nodes[i]) return values(i);
    double t = barycentric_weight(i, n) / (x - nodes[i]);
    numerator += t * values(i);
    denominator += t;
  }
  // With nodes -1, 0, 1, values 1, 0, 1 and x = 0.5 the terms t are 1/3, -2 and -1, giving (-2/3)
  // / (-8/3) = 0.25.
  return numerator / denominator;
}

} // namespace

double compute_barycentric_chebyshev_interpolation(n_array_view<double const, 1> nodes,
                                                   n_array_view<double const, 1> values, double x) {
  return interpolate(nodes, values, x);
}

double compute_barycentric_chebyshev_interpolation(n_array_view<double const, 1> nodes,
                                                   n_array_view<double const, 2> values, double x, double y) {
  long const n = nodes.size();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  auto scope = make_scoped_allocator();
  auto along_x = allocate_scoped_array<double, 1>(scope, {n});
  for (long j = 0; j < n; ++j) along_x[j] = interpolate(nodes, values.column(j), x);
  return interpolate(nodes, n_array_view<double const, 1>(along_x), y);
}

} // namespace telka::nump
