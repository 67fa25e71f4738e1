/*
 * Packs rows of differing length into one buffer: the constructor first sums the row sizes into
 * offsets, then sizes the buffer once and has the computer fill each row in place.
 */
#include "numeric/quadrature/quadrature_table.hpp"

namespace telka::numqd {

quadrature_table::quadrature_table(quadrature_table_computer const& computer, long rows) : offsets_(rows + 1) {
  offsets_[0] = 0;
  for (long i = 0; i < rows; ++i) offsets_[i + 1] = offsets_[i] + computer.compute_num_row_entries(i);
  data_.resize(2 * offsets_[rows]);
  for (long i = 0; i < rows; ++i) {
    long n = offsets_[i + 1] - offsets_[i];
    // Weights start n past the nodes, and 2 offset[i] + n equals offset[i] + offset[i + 1]:
    // offsets 13 and 25 put nodes at 26 and weights at 38.
    computer.compute_row({data_.data() + 2 * offsets_[i], n}, {data_.data() + offsets_[i] + offsets_[i + 1], n}, i);
  }
}

bool quadrature_table::get_row(n_array_view<double const, 1>& nodes, n_array_view<double const, 1>& weights,
                               long row) const {
  if (row < 0 || row >= num_rows()) return false;
  long n = offsets_[row + 1] - offsets_[row];
  nodes = {data_.data() + 2 * offsets_[row], n};
  weights = {data_.data() + offsets_[row] + offsets_[row + 1], n};
  return true;
}

} // namespace telka::numqd
