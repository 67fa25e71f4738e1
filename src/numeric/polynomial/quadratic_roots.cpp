/*
 * Computes real roots from the discriminant, with a linear fallback when a is 0; a NaN
 * discriminant yields none.
 */
#include "numeric/polynomial/quadratic_roots.hpp"

#include <cmath>

namespace telka::nump {

void compute_quadratic_roots(n_array_view<double, 1>& roots, double a, double b, double c) {
  double discriminant = b * b - 4 * a * c;
  long count = 0;
  if (discriminant >= 0) {
    if (a != 0) {
      double e = std::sqrt(discriminant);
      if (e == 0) {
        roots[count++] = -b / (2 * a);
      } else {
        // Neither choice subtracts magnitudes, so with e > 0 q cannot be 0: a = 1, b = -3, c = 2
        // gives q = 4, r1 = 2, r2 = 1.
        double q = b >= 0 ? -b - e : e - b;
        double r1 = q / (2 * a), r2 = 2 * c / q;
        roots[count++] = r1 < r2 ? r1 : r2;
        roots[count++] = r1 < r2 ? r2 : r1;
      }
    } else if (b != 0) {
      roots[count++] = -c / b;
    }
  }
  roots = roots.head(count);
}

} // namespace telka::nump
