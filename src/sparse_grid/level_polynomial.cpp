/*
 * Evaluates the polynomial factors that a subgrid's basis functions share at one point, with the
 * angle and multiplier of a coordinate kept apart so that several levels can reuse them.
 */
#include "sparse_grid/level_polynomial.hpp"

#include <cmath>

#include "sparse_grid/intersection.hpp"

namespace telka::sgdb {

double level_polynomial_theta(double x) { return std::acos(2 * x - 1); }

double level_polynomial_multiplier(double x, double theta) { return (x - 1) * x / std::sin(theta); }

double evaluate_level_polynomial_of_theta(long level, double theta, double m) {
  if (level == 1) return 1;
  // Scaling by powers of two is exact, so only the sine rounds.
  double scaled_m = level == 2 ? -m / 2 : m;
  return -std::sin(static_cast<double>(1L << (level - 1)) * theta) * scaled_m /
         static_cast<double>(1L << (level - 2));
}

double evaluate_level_polynomial(long level, double x) {
  double theta = level_polynomial_theta(x);
  return evaluate_level_polynomial_of_theta(level, theta, level_polynomial_multiplier(x, theta));
}

double evaluate_level_polynomials_of_theta(n_array_view<long const, 1> levels, n_array_view<long const, 1> codes,
                                           n_array_view<double const, 1> thetas,
                                           n_array_view<double const, 1> multipliers) {
  double product = 1;
  for (long k = 0; k < levels.size(); ++k) {
    long l = levels[k];
    // A node's own level polynomial is zero there, so it is left out of the shared factor. A
    // coordinate on no node ranks as INT64_MAX and drops out only at level 1: levels (1, 3) with
    // codes (-1, 4) skip both dimensions and give 1.
    if (l == 1 || l == unpack_intersection_level(codes[k])) continue;
    product *= evaluate_level_polynomial_of_theta(l, thetas[k], multipliers[k]);
  }
  return product;
}

} // namespace telka::sgdb
