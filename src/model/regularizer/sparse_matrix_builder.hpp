#pragma once

#include <memory_resource>
#include <utility>

#include "model/regularizer/regularizer.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::mdlr {

// The three arrays of a compressed-row derivative matrix built row by row in
// one pass over one up-front reservation, on the default memory resource.
// Exact zeros are dropped, NaNs kept.
class sparse_matrix_builder {
public:
  sparse_matrix_builder(long capacity,
                        long rows) : values_(capacity), column_indices_(capacity), row_offsets_(rows + 1) {}

  void start_row(long r) { row_offsets_[r] = count_; }
  void add(double x, long column) {
    if (x == 0.0) return;
    values_[count_] = x;
    column_indices_[count_] = column;
    ++count_;
  }
  // Replaces out by the matrix built, or leaves it as it was and reports
  // not_provided when no entry was kept.
  regularizer_status finish(long rows, long columns, sparse_matrix_type& out) {
    row_offsets_[rows] = count_;
    if (count_ == 0) return regularizer_status::not_provided;
    values_.resize(count_);
    column_indices_.resize(count_);
    out = sparse_matrix_type(rows, columns, std::move(values_), std::move(column_indices_), std::move(row_offsets_),
                             std::pmr::get_default_resource());
    return regularizer_status::computed;
  }

private:
  n_array<double, 1> values_;
  n_array<long, 1> column_indices_;
  n_array<long, 1> row_offsets_;
  long count_ = 0;
};

} // namespace telka::mdlr
