#include "math_backend/sparse/sparse_matrix_handle.hpp"

#include <utility>

#include <fmt/core.h>

#include "base/system/panic.hpp"

namespace telka::mbksp {

namespace {

// The handle can only read entries that exist: the offsets must cover every
// row and end within the values, one column index per value.
template <class T>
sparse_status_t create_over(compressed_row_matrix<T>** handle, std::int64_t rows, std::int64_t columns,
                            std::span<T const> values, std::span<long const> column_indices,
                            std::span<long const> row_offsets) {
  *handle = nullptr;
  if (rows < 0 || static_cast<std::int64_t>(row_offsets.size()) != rows + 1 ||
      column_indices.size() != values.size()) {
    return sparse_status_t::invalid_value;
  }
  return sparse_create_csr<T>(handle, rows, columns, row_offsets.data(), row_offsets.data() + 1,
                              column_indices.data(), values.data(), static_cast<std::int64_t>(values.size()));
}

} // namespace

// A matrix without nonzeros keeps a null handle: the operations are never
// called on it, its users produce the product with a zero matrix themselves.
// Otherwise the library reads the three arrays in place from now on; row ends
// are the offsets shifted by one entry.
template <class T>
sparse_matrix_handle<T>::sparse_matrix_handle(compressed_rows_tag, std::int64_t rows, std::int64_t columns,
                                              std::span<T const> values, std::span<long const> column_indices,
                                              std::span<long const> row_offsets) {
  if (values.empty()) return;
  sparse_status_t status = create_over(&handle_, rows, columns, values, column_indices, row_offsets);
  if (status == sparse_status_t::success) return;
  handle_ = nullptr;
  TELKA_PANIC(fmt::format("failed to construct sparse matrix: rcode {}", static_cast<int>(status)));
}

template <class T>
sparse_matrix_handle<T>::sparse_matrix_handle(sparse_matrix_handle&& other) noexcept
    : kind_(other.kind_), handle_(std::exchange(other.handle_, nullptr)) {}

template <class T>
sparse_matrix_handle<T>& sparse_matrix_handle<T>::operator=(sparse_matrix_handle&& other) {
  if (this == &other) return *this;
  free();
  kind_ = other.kind_;
  handle_ = std::exchange(other.handle_, nullptr);
  return *this;
}

template <class T>
sparse_matrix_handle<T>::~sparse_matrix_handle() {
  if (handle_ != nullptr) sparse_destroy<T>(handle_);
}

template <class T>
void sparse_matrix_handle<T>::free() {
  if (handle_ == nullptr) return;
  sparse_status_t status = sparse_destroy<T>(std::exchange(handle_, nullptr));
  if (status != sparse_status_t::success) {
    TELKA_PANIC(fmt::format("failed to destroy sparse matrix: rcode {}", static_cast<int>(status)));
  }
}

template class sparse_matrix_handle<float>;
template class sparse_matrix_handle<double>;

} // namespace telka::mbksp
