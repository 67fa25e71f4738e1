#include "glm/sparse_objective/resolved_factor.hpp"

#include <cmath>
#include <limits>

#include "n_array/type/scoped_array.hpp"

namespace telka::glmsj {

bool resolves_every_direction(n_array_view<double const, 2, linb::symmetric_structure> factor) {
  long a = factor.rows();
  double units = static_cast<double>(a) * std::numeric_limits<double>::epsilon();
  for (long j = 0; j < a; ++j) {
    double diagonal = 0.0;
    for (long k = 0; k <= j; ++k) diagonal += factor(j, k) * factor(j, k);
    double pivot = factor(j, j) * factor(j, j);
    if (!(pivot > units * diagonal)) return false;
  }
  return true;
}

bool settles_newton_step(n_array_view<double const, 2, linb::symmetric_structure> factor,
                         n_array_view<double const, 1> gradient, double tolerance) {
  long a = factor.rows();
  auto scope = make_scoped_allocator();
  auto step = allocate_scoped_array<double, 1>(scope, {a});
  // C u = g, then C^T step = u, both by substitution in place.
  for (long i = 0; i < a; ++i) {
    double sum = gradient(i);
    for (long k = 0; k < i; ++k) sum -= factor(i, k) * step(k);
    step(i) = sum / factor(i, i);
  }
  for (long i = a - 1; i >= 0; --i) {
    double sum = step(i);
    for (long k = i + 1; k < a; ++k) sum -= factor(k, i) * step(k);
    step(i) = sum / factor(i, i);
  }
  for (long j = 0; j < a; ++j) {
    double diagonal = 0.0;
    for (long k = 0; k <= j; ++k) diagonal += factor(j, k) * factor(j, k);
    // NaN fails.
    if (!(std::fabs(step(j)) * std::sqrt(diagonal) < tolerance)) return false;
  }
  return true;
}

} // namespace telka::glmsj
