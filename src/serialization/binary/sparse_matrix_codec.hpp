#pragma once

#include <cstdint>

#include "n_array/type/sparse_matrix.hpp"
#include "serialization/binary/scalar_codec.hpp"

namespace telka {

// Written only: u64 rows, u64 columns, u64 nnz, the nnz values row by row,
// their nnz column indices, then the rows + 1 row offsets. A matrix that has
// never held offsets (a default one) has no stored value and is sent with
// rows + 1 zero offsets, so that the reader always finds them.
template <class T, class Structure>
srzb::writer& operator&(srzb::writer& sink, sparse_matrix<T, Structure> const& matrix) {
  auto const& values = matrix.values();
  auto const& column_indices = matrix.column_indices();
  auto const& row_offsets = matrix.row_offsets();
  sink & static_cast<std::uint64_t>(matrix.rows()) & static_cast<std::uint64_t>(matrix.columns()) &
      static_cast<std::uint64_t>(values.size());
  sink.write(std::as_bytes(std::span(values.data(), static_cast<std::size_t>(values.size()))));
  sink.write(std::as_bytes(std::span(column_indices.data(), static_cast<std::size_t>(column_indices.size()))));
  if (row_offsets.size() == 0) {
    std::int64_t const zero = 0;
    for (long r = 0; r <= matrix.rows(); ++r) sink & zero;
  } else {
    sink.write(std::as_bytes(std::span(row_offsets.data(), static_cast<std::size_t>(row_offsets.size()))));
  }
  return sink;
}

} // namespace telka
