#pragma once

#include <algorithm>

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array.hpp"

// Small helpers shared by the ALO-CV derivative computations.
namespace telka::glmalo::detail {

// A leading dimension for the math library.
inline long ld(long rows) { return std::max(1L, rows); }
// The number of pairs (a, b), a <= b, of k items and the packed index of one.
inline long pair_count(long k) { return k * (k + 1) / 2; }
inline long pair_index(long k, long a, long b) { return a * k - a * (a - 1) / 2 + (b - a); }

// An array of doubles in the scope's memory.
template <int N>
n_array_view<double, N> allocate(scoped_allocator& scope, shape<N> const& extent) {
  long count = element_count<N>(extent);
  auto* data = count > 0 ? static_cast<double*>(scope.allocate(sizeof(double) * count, n_array_alignment)) : nullptr;
  return {data, extent};
}

// Plain left-to-right dot product of two contiguous vectors.
inline double dot(double const* a, double const* b, long n) {
  double s = 0.0;
  for (long k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

} // namespace telka::glmalo::detail
