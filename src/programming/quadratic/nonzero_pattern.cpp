/*
 * Builds a column-wise list of a matrix's nonzero rows in two passes, one to count and one to
 * fill, so entry must return the same values both times.
 */
#include "programming/quadratic/nonzero_pattern.hpp"

#include "base/math/floating_point.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::prgq {

nonzero_pattern compute_nonzero_pattern(scoped_allocator& scope, long rows, long columns,
                                        basf::function_ref<double(long, long)> entry) {
  // Even with zero columns this holds one offset, so a computed pattern is not mistaken for the
  // dense one.
  auto offsets = allocate_scoped_array<long, 1>(scope, {columns + 1});
  long count = 0;
  for (long j = 0; j < columns; ++j)
    for (long i = 0; i < rows; ++i)
      if (entry(i, j) != 0.0) ++count;
  auto nonzero_rows = allocate_scoped_array<long, 1>(scope, {count});
  long t = 0;
  for (long j = 0; j < columns; ++j) {
    offsets(j) = t;
    for (long i = 0; i < rows; ++i)
      if (entry(i, j) != 0.0) nonzero_rows(t++) = i;
  }
  offsets(columns) = t;
  return {offsets, nonzero_rows};
}

bool is_finite_vector(n_array_view<double const, 1> v) {
  for (double x : v)
    if (!basmt::is_finite(x)) return false;
  return true;
}

} // namespace telka::prgq
