#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::numqd {

inline constexpr long gauss_legendre_max_nodes = 100;

// A Gauss-Legendre rule on [-1, 1]: nodes ascending and their weights.
struct gauss_legendre_rule {
  n_array_view<double const, 1> nodes;
  n_array_view<double const, 1> weights;
};

// The rule with min(n, 100) nodes, from the constant table; empty for n < 1.
gauss_legendre_rule get_gauss_legendre_quadrature_point_weights(long n);

// ceil((degree + 1) / 2): the nodes that integrate every polynomial of the
// degree exactly (0 for a negative degree).
long count_gauss_legendre_required_nodes(long degree);

} // namespace telka::numqd
