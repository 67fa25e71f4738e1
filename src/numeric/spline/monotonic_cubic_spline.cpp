/*
 * Computes knot slopes in two passes: averages of neighbouring secants, then a correction interval
 * by interval. Correcting one interval may change slopes[i + 1], which the next interval reads as
 * its left slope, so the order of the second loop affects the result.
 */
#include "numeric/spline/monotonic_cubic_spline.hpp"

#include <cmath>

#include "n_array/type/scoped_array.hpp"

namespace telka::numsl {

void fit_monotonic_cubic_spline(n_array_view<double, 1> slopes, n_array_view<double const, 1> x,
                                n_array_view<double const, 1> y) {
  long const n = x.size();
  if (n == 0) return;
  if (n == 1) {
    slopes[0] = 0;
    return;
  }
  auto scope = make_scoped_allocator();
  auto secant = allocate_scoped_array<double, 1>(scope, {n - 1});
  for (long i = 0; i + 1 < n; ++i) secant[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
  slopes[0] = secant[0];
  slopes[n - 1] = secant[n - 2];
  for (long i = 1; i + 1 < n; ++i) slopes[i] = (secant[i - 1] + secant[i]) / 2;
  for (long i = 0; i + 1 < n; ++i) {
    double s = secant[i];
    if (s == 0) {
      // A flat interval: only a flat segment stays monotone.
      slopes[i] = slopes[i + 1] = 0;
      continue;
    }
    double a = slopes[i] / s, b = slopes[i + 1] / s;
    double r2 = a * a + b * b;
    if (r2 > 9) {
      double r = std::sqrt(r2);
      // With s = 1 and slopes 4 and 3, r is 5 and the pair becomes 2.4 and 1.8.
      slopes[i] = 3 * a * s / r;
      slopes[i + 1] = 3 * b * s / r;
    }
  }
}

} // namespace telka::numsl
