/*
 * Finds the nonzero entries of a symmetric Hessian and sums the magnitudes of the curvature terms
 * along a direction, skipping the zeros where the pattern and a finite direction allow it.
 */
#include "programming/quadratic/hessian_support.hpp"

#include <algorithm>
#include <cmath>

namespace telka::prgq {

namespace {
double entry(n_array_view<double const, 2, linb::symmetric_structure> h, long i, long j) {
  // Ordering the indices keeps each read in the lower triangle: (1, 4) reads h(4, 1).
  return h(std::max(i, j), std::min(i, j));
}
} // namespace

hessian_support compute_hessian_support(scoped_allocator& scope,
                                        n_array_view<double const, 2, linb::symmetric_structure> h) {
  // Both triangles are recorded, so an off-diagonal nonzero appears in two columns and the sums
  // need no doubling.
  return compute_nonzero_pattern(scope, h.rows(), h.rows(), [&](long i, long j) { return entry(h, i, j); });
}

double compute_magnitude_curvature(n_array_view<double const, 2, linb::symmetric_structure> h,
                                   hessian_support const& support, n_array_view<double const, 1> s,
                                   bool s_is_finite) {
  long n = s.extent(0);
  double terms = 0.0;
  if (support.offsets.empty() || !s_is_finite) {
    for (long j = 0; j < n; ++j) {
      double column = 0.0;
      for (long i = 0; i < n; ++i) column += std::fabs(entry(h, i, j) * s(i));
      // The factor |s_j| is common to the column and applied once after its sum; the sparse loop
      // must keep this grouping to round identically.
      terms += column * std::fabs(s(j));
    }
    return terms;
  }
  for (long j = 0; j < n; ++j) {
    long begin = support.offsets(j), end = support.offsets(j + 1);
    // An empty column adds 0 * |s_j| = +0.
    if (begin == end) continue;
    double column = 0.0;
    for (long t = begin; t < end; ++t) column += std::fabs(entry(h, support.rows(t), j) * s(support.rows(t)));
    terms += column * std::fabs(s(j));
  }
  return terms;
}

} // namespace telka::prgq
