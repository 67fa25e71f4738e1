#pragma once

#include "n_array/type/n_array.hpp"
#include "n_array/type/sparse_matrix.hpp"

namespace telka::testkit {

// The dense rows x columns matrix of a compressed-row matrix.
inline n_array<double, 2> dense_of(sparse_matrix<double, narb::general_structure> const& s) {
  n_array<double, 2> d(shape<2>{s.rows(), s.columns()}, 0.0);
  if (s.values().size() == 0) return d;
  for (long r = 0; r < s.rows(); ++r)
    for (long e = s.row_offsets()[r]; e < s.row_offsets()[r + 1]; ++e) d(r, s.column_indices()[e]) = s.values()[e];
  return d;
}

// The number of stored entries of row r.
inline long row_entry_count(sparse_matrix<double, narb::general_structure> const& s, long r) {
  if (s.values().size() == 0) return 0;
  return s.row_offsets()[r + 1] - s.row_offsets()[r];
}

} // namespace telka::testkit
