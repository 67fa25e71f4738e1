#pragma once

// Owners built from plain lists, for tests that write their fixtures inline.

#include <cstddef>
#include <vector>

#include "n_array/type/n_array.hpp"

namespace telka::testkit {

// The symmetric n x n matrix whose lower triangle is taken from a full
// matrix listed column by column (the upper entries are not read).
inline n_array<double, 2, linb::symmetric_structure> symmetric_matrix_of(long n, std::vector<double> const& full) {
  n_array<double, 2, linb::symmetric_structure> h({n, n});
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) h(i, j) = full[i + j * n];
  return h;
}

inline n_array<double, 1> vector_of(std::vector<double> const& v) {
  n_array<double, 1> a(static_cast<long>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) a(static_cast<long>(i)) = v[i];
  return a;
}

} // namespace telka::testkit
