#include "glm/sparse_objective/resolved_factor.hpp"

#include <limits>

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

} // namespace telka::glmsj
