#pragma once

#include "n_array/type/n_array.hpp"
#include "serialization/binary/n_array_codec.hpp"

namespace telka::csvpv1 {

// The sparse weight matrix of a sparse GLM fit in compressed-row form: the
// nonzeros row by row, their zero-based column indices, and rows + 1 offsets.
struct compressed_row_matrix {
  long rows = 0;
  long columns = 0;
  n_array<double, 1> values;
  n_array<long, 1> column_indices;
  n_array<long, 1> row_offsets;
};

// Written only: rows, columns, nnz, the values, the column indices, then the
// row offsets.
inline srzb::writer& operator&(srzb::writer& sink, compressed_row_matrix const& matrix) {
  sink & static_cast<std::uint64_t>(matrix.rows) & static_cast<std::uint64_t>(matrix.columns) &
      static_cast<std::uint64_t>(matrix.values.size());
  sink.write(std::as_bytes(std::span(matrix.values.data(), static_cast<std::size_t>(matrix.values.size()))));
  sink.write(std::as_bytes(
      std::span(matrix.column_indices.data(), static_cast<std::size_t>(matrix.column_indices.size()))));
  sink.write(
      std::as_bytes(std::span(matrix.row_offsets.data(), static_cast<std::size_t>(matrix.row_offsets.size()))));
  return sink;
}

} // namespace telka::csvpv1
