#pragma once

#include <memory_resource>
#include <span>
#include <utility>

#include "math_backend/sparse/sparse_matrix_handle.hpp"
#include "n_array/type/n_array.hpp"

namespace telka {

// Compressed-row sparse matrix (structure general or lower triangular): the
// nonzeros row by row, one zero-based column index per value, and rows + 1
// zero-based row offsets, row r holding entries offset[r] to offset[r+1] - 1.
// The library handle reads the three arrays in place, so the arrays and the
// handle always move together. A matrix without nonzeros has no handle.
template <class T, class Structure = narb::general_structure>
class sparse_matrix {
public:
  using value_type = T;
  using structure = Structure;

  explicit sparse_matrix(std::pmr::memory_resource* resource = std::pmr::get_default_resource())
      : values_(resource), column_indices_(resource), row_offsets_(resource) {}

  // The arrays are moved into members on the given resource: taken over when
  // the resources are equal, copied otherwise. A handle that cannot be built
  // over them (inconsistent arrays) is a panic.
  sparse_matrix(long rows, long columns, n_array<T, 1>&& values, n_array<long, 1>&& column_indices,
                n_array<long, 1>&& row_offsets,
                std::pmr::memory_resource* resource = std::pmr::get_default_resource())
      : rows_(rows), columns_(columns), values_(resource), column_indices_(resource), row_offsets_(resource) {
    values_.move_assign(values);
    column_indices_.move_assign(column_indices);
    row_offsets_.move_assign(row_offsets);
    handle_ = make_handle();
  }

  // Buffers and handle change hands; the source is left empty.
  sparse_matrix(sparse_matrix&& other) noexcept
      : rows_(std::exchange(other.rows_, 0)), columns_(std::exchange(other.columns_, 0)),
        values_(std::move(other.values_)), column_indices_(std::move(other.column_indices_)),
        row_offsets_(std::move(other.row_offsets_)), handle_(std::move(other.handle_)) {}

  // Takes the source's buffers and handle when the resources agree; copies
  // the arrays into this matrix's resource and builds a handle over the
  // copies otherwise, the source keeping its own.
  sparse_matrix& operator=(sparse_matrix&& other) {
    if (this == &other) return *this;
    std::pmr::memory_resource* mine = values_.resource();
    std::pmr::memory_resource* theirs = other.values_.resource();
    bool taken_over = mine == theirs || mine->is_equal(*theirs);
    // The old handle reads buffers that are about to be released.
    handle_.free();
    rows_ = other.rows_;
    columns_ = other.columns_;
    values_.move_assign(other.values_);
    column_indices_.move_assign(other.column_indices_);
    row_offsets_.move_assign(other.row_offsets_);
    if (taken_over) {
      handle_ = std::move(other.handle_);
    } else {
      handle_ = make_handle();
    }
    return *this;
  }

  sparse_matrix(sparse_matrix const&) = delete;
  sparse_matrix& operator=(sparse_matrix const&) = delete;

  long rows() const noexcept { return rows_; }
  long columns() const noexcept { return columns_; }
  long nonzero_count() const noexcept { return values_.size(); }
  n_array<T, 1> const& values() const noexcept { return values_; }
  n_array<long, 1> const& column_indices() const noexcept { return column_indices_; }
  n_array<long, 1> const& row_offsets() const noexcept { return row_offsets_; }
  mbksp::sparse_matrix_handle<T>& handle() noexcept { return handle_; }
  mbksp::sparse_matrix_handle<T> const& handle() const noexcept { return handle_; }

private:
  mbksp::sparse_matrix_handle<T> make_handle() const {
    return {mbksp::compressed_rows_tag{}, rows_, columns_,
            std::span<T const>(values_.data(), static_cast<std::size_t>(values_.size())),
            std::span<long const>(column_indices_.data(), static_cast<std::size_t>(column_indices_.size())),
            std::span<long const>(row_offsets_.data(), static_cast<std::size_t>(row_offsets_.size()))};
  }

  long rows_ = 0;
  long columns_ = 0;
  n_array<T, 1> values_;
  n_array<long, 1> column_indices_;
  n_array<long, 1> row_offsets_;
  mbksp::sparse_matrix_handle<T> handle_;
};

} // namespace telka
