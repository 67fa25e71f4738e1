#include "programming/quadratic/constraint_support.hpp"

#include <cmath>

#include "base/math/floating_point.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::prgq {

constraint_support compute_constraint_support(scoped_allocator& scope, n_array_view<double const, 2> a) {
  long n = a.rows();
  long m = a.columns();
  auto offsets = allocate_scoped_array<long, 1>(scope, {m + 1});
  long count = 0;
  for (long d = 0; d < m; ++d)
    for (long r = 0; r < n; ++r)
      if (a(r, d) != 0.0) ++count;
  auto rows = allocate_scoped_array<long, 1>(scope, {count});
  long t = 0;
  for (long d = 0; d < m; ++d) {
    offsets(d) = t;
    for (long r = 0; r < n; ++r)
      if (a(r, d) != 0.0) rows(t++) = r;
  }
  offsets(m) = t;
  return {offsets, rows};
}

normal_product multiply_normal(n_array_view<double const, 2> a, constraint_support const& support, long d,
                               n_array_view<double const, 1> v, bool v_is_finite) {
  normal_product p{0.0, 0.0};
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

bool is_finite_vector(n_array_view<double const, 1> v) {
  for (double x : v)
    if (!basmt::is_finite(x)) return false;
  return true;
}

} // namespace telka::prgq
