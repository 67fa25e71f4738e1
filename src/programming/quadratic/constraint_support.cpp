/*
 * Records where the constraint normals are nonzero and uses that to form a normal's product with a
 * vector, together with the magnitude sum against which line_search judges whether the product is
 * mere rounding.
 */
#include "programming/quadratic/constraint_support.hpp"

#include <cmath>

namespace telka::prgq {

constraint_support compute_constraint_support(scoped_allocator& scope, n_array_view<double const, 2> a) {
  return compute_nonzero_pattern(scope, a.rows(), a.columns(), [&](long r, long d) { return a(r, d); });
}

normal_product multiply_normal(n_array_view<double const, 2> a, constraint_support const& support, long d,
                               n_array_view<double const, 1> v, bool v_is_finite) {
  normal_product p{0.0, 0.0};
  // Checking offsets, not rows, matters: an all-zero matrix has no rows entries but still a valid
  // pattern.
  if (support.offsets.empty() || !v_is_finite) {
    for (long r = 0; r < a.rows(); ++r) {
      p.value += a(r, d) * v(r);
      p.magnitude += std::fabs(a(r, d) * v(r));
    }
    return p;
  }
  for (long t = support.offsets(d); t < support.offsets(d + 1); ++t) {
    long r = support.rows(t);
    p.value += a(r, d) * v(r);
    p.magnitude += std::fabs(a(r, d) * v(r));
  }
  return p;
}

} // namespace telka::prgq
