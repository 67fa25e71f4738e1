/*
 * Picks a starting radius from the length of x or, when x is practically zero, from gradient and
 * curvature coordinate by coordinate.
 */
#include "trust_region/optimization/initial_trust_region_radius.hpp"

#include <algorithm>
#include <cmath>

#include "base/math/floating_point.hpp"
#include "n_array/expression/reduction.hpp"

namespace telka::opttr {

double compute_initial_trust_region_radius(n_array_view<double const, 1> x, n_array_view<double const, 1> gradient,
                                           n_array_view<double const, 2, linb::symmetric_structure> hessian) {
  // The diagonal as a strided view, without a copy: with leading dimension 5 its entries sit at
  // offsets 0, 6, 12.
  return compute_initial_trust_region_radius(
      x, gradient, n_array_subview<double const, 1>(hessian.data(), hessian.rows(), hessian.leading_dimension() + 1));
}

double compute_initial_trust_region_radius(n_array_view<double const, 1> x, n_array_view<double const, 1> gradient,
                                           n_array_subview<double const, 1> hessian_diagonal) {
  long n = x.extent(0);
  double x_norm = lino::compute_norm2(x);
  if (n > 0 && x_norm > basmt::machine_epsilon) return std::max(0.001, x_norm / 4.0);
  double sum = 0.0;
  for (long i = 0; i < n; ++i) {
    double h = std::fabs(hessian_diagonal(i));
    // Near-zero curvature is skipped, as dividing by it would blow up the radius. A single
    // coordinate with g = 6, h = 4 gives sqrt(36 / 4) = 3; no coordinates leave the floor 0.001.
    if (h > basmt::machine_epsilon) sum += gradient(i) * gradient(i) / h;
  }
  return std::max(0.001, std::sqrt(sum));
}

} // namespace telka::opttr
