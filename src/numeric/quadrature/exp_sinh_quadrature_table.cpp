/*
 * Generates the rows of the exp-sinh table and holds the one shared instance; row 0 lays down a
 * coarse grid in t and later rows add only the midpoints between grid points already present.
 */
#include "numeric/quadrature/exp_sinh_quadrature_table.hpp"

#include <cmath>

namespace telka::numqd {

namespace {

// The ends of the interval in t, 789/128 below zero and 747/128 above.
constexpr double t_begin = -6.1640625;
constexpr double t_end = 5.8359375;
constexpr double half_pi = 1.5707963267948966;

} // namespace

long exp_sinh_quadrature_table_computer::compute_num_row_entries(long row) const {
  if (row == 0) return 13;
  double h = std::ldexp(1.0, static_cast<int>(-row));
  // The interval is 12 long, so row 1 with h = 0.5 gets 12 / 1 = 12 entries.
  return static_cast<long>(std::ceil((t_end - t_begin) / (2 * h)));
}

void exp_sinh_quadrature_table_computer::compute_row(n_array_view<double, 1> nodes, n_array_view<double, 1> weights,
                                                     long row) const {
  double h = row == 0 ? 1.0 : std::ldexp(1.0, static_cast<int>(-row));
  for (long i = 0; i < nodes.size(); ++i) {
    double t = row == 0 ? i + t_begin : (2 * i + 1) * h + t_begin;
    double x = std::exp(half_pi * std::sinh(t));
    nodes[i] = x;
    // The factor beside x is the derivative of the exponent, so the weight is dx/dt.
    weights[i] = half_pi * std::cosh(t) * x;
  }
}

quadrature_table const& get_exp_sinh_quadrature_table() {
  static exp_sinh_quadrature_table_computer const computer;
  static quadrature_table const table(computer, exp_sinh_quadrature_table_rows);
  return table;
}

} // namespace telka::numqd
