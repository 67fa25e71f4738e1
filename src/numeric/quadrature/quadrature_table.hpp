#pragma once

#include "n_array/type/n_array.hpp"

namespace telka::numqd {

// Generator of the rows of a quadrature table.
class quadrature_table_computer {
public:
  virtual ~quadrature_table_computer() = default;
  virtual long compute_num_row_entries(long row) const = 0;
  // Fills the row's nodes and weights, both of compute_num_row_entries(row).
  virtual void compute_row(n_array_view<double, 1> nodes, n_array_view<double, 1> weights, long row) const = 0;
};

// All rows of a generator in one buffer: row i holds its nodes and then its
// weights from position 2 offset[i], where offset[i] counts the entries of
// the rows before it.
class quadrature_table {
public:
  quadrature_table(quadrature_table_computer const& computer, long rows);

  long num_rows() const { return offsets_.size() - 1; }

  // Points the views at row's nodes and weights; false, leaving them as they
  // are, for a row outside the table.
  bool get_row(n_array_view<double const, 1>& nodes, n_array_view<double const, 1>& weights, long row) const;

private:
  n_array<long, 1> offsets_;
  n_array<double, 1> data_;
};

} // namespace telka::numqd
