#pragma once

#include "n_array/type/n_array_view.hpp"

// Barycentric interpolation through Chebyshev-Lobatto nodes, whose weights
// are (-1)^i, halved at both ends.
namespace telka::nump {

// The interpolant at x; a node's own value exactly when x equals that node;
// NaN with no nodes.
double compute_barycentric_chebyshev_interpolation(n_array_view<double const, 1> nodes,
                                                   n_array_view<double const, 1> values, double x);

// The separable interpolant at (x, y) of values(i, j) at (nodes_i, nodes_j):
// each column interpolated at x, then the results at y.
double compute_barycentric_chebyshev_interpolation(n_array_view<double const, 1> nodes,
                                                   n_array_view<double const, 2> values, double x, double y);

} // namespace telka::nump
