#pragma once

#include <cstdint>
#include <span>

#include "base/type/matrix_enums.hpp"
#include "math_backend/sparse/compressed_row_library.hpp"

namespace telka::mbksp {

using compressed_rows_tag = bast::sparse_matrix_storage_tag<bast::sparse_matrix_storage_t::compressed_rows>;

// Move-only owner of a compressed-row handle built over three arrays that
// the caller keeps alive (and in place) as long as the handle exists. A
// matrix without nonzeros has no handle.
template <class T>
class sparse_matrix_handle {
public:
  using library_handle = compressed_row_matrix<T>*;

  sparse_matrix_handle() noexcept = default;
  // row_offsets has rows + 1 entries: row r holds the entries row_offsets[r]
  // to row_offsets[r + 1] - 1 of column_indices and values. A construction
  // failure is a panic.
  sparse_matrix_handle(compressed_rows_tag, std::int64_t rows, std::int64_t columns, std::span<T const> values,
                       std::span<long const> column_indices, std::span<long const> row_offsets);
  sparse_matrix_handle(sparse_matrix_handle&& other) noexcept;
  sparse_matrix_handle& operator=(sparse_matrix_handle&& other);
  sparse_matrix_handle(sparse_matrix_handle const&) = delete;
  sparse_matrix_handle& operator=(sparse_matrix_handle const&) = delete;
  // Releases the handle without reporting: a destructor must not fail.
  ~sparse_matrix_handle();

  // Destroys the handle, if any; a failure of the library is a panic.
  void free();

  library_handle handle() noexcept { return handle_; }
  compressed_row_matrix<T> const* handle() const noexcept { return handle_; }
  std::int32_t kind() const noexcept { return kind_; }

private:
  std::int32_t kind_ = 0;
  library_handle handle_ = nullptr;
};

extern template class sparse_matrix_handle<float>;
extern template class sparse_matrix_handle<double>;

} // namespace telka::mbksp
