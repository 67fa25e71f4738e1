#pragma once

#include "numeric/quadrature/quadrature_table.hpp"

namespace telka::numqd {

// The exp-sinh rule for [0, infinity): with x = exp((pi/2) sinh t) the
// integral becomes one over t, truncated to [-6.1640625, 5.8359375]. Row 0
// holds the 13 nodes t = k - 6.1640625, k = 0 to 12; row a >= 1 the 6 2^a
// odd multiples of 2^-a, the nodes that halving the step adds. Each entry is
// x and the weight (pi/2) cosh(t) x, without the step length.
class exp_sinh_quadrature_table_computer final : public quadrature_table_computer {
public:
  long compute_num_row_entries(long row) const override;
  void compute_row(n_array_view<double, 1> nodes, n_array_view<double, 1> weights, long row) const override;
};

inline constexpr long exp_sinh_quadrature_table_rows = 11;

// The 11 rows (12289 entries), built on the first call, also under
// concurrent first calls, and kept until the process ends.
quadrature_table const& get_exp_sinh_quadrature_table();

} // namespace telka::numqd
