#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array_view.hpp"
#include "sparse_grid/sparse_grid_accessor.hpp"

// Integrals over [0, 1] of one-dimensional basis functions times a weight
// polynomial g of degree K - 1, given by its samples at the K
// Chebyshev-Lobatto nodes of [0, 1]. The basis function of a level-l node has
// degree 2^(l-1) (the constant 1 for level 1), so the product is represented
// exactly by its values at the N_l = 2^(l-1) + K Chebyshev-Lobatto points of
// level l (N_1 = K) and integrated through its Chebyshev series. The
// per-level point sets are stored one after another, level 1 first.
namespace telka::sgdq {

// N_l for K samples.
long count_chebyshev_points(long level, long samples);
// N_1 + ... + N_L.
long count_chebyshev_table(long max_level, long samples);

// For each level l = 1 to max_level, the N_l points x_j = (1 - cos(j pi /
// (N_l - 1))) / 2 (the right half mirrored from the left) and P_l there:
// P_l = 0 at both ends, P_l(1 - x) = -P_l(x) on the right half, the middle
// point (odd N_l) at x = 0.5; for level 1 the constant 1.
void compute_level_polynomial_evaluation_table(n_array_view<double, 1> points, n_array_view<double, 1> values,
                                               long max_level, long samples);

// g at the points of every level up to max_level, from its K samples: their
// Chebyshev coefficients padded with zeros to N_l and transformed back.
void compute_multiplier_evaluation_table(n_array_view<double, 1> out, n_array_view<double const, 1> samples,
                                         long max_level);

// Number of nodes of the levels 1 to l: the offset of level l + 1's nodes in
// a basis integral table.
long count_nodes_up_to(long level);

// For every dimension k (column k) and every node of every level up to the
// grid's largest one that some subgrid uses (entry count_nodes_up_to(l - 1) +
// i for node i of level l), the integral over [0, 1] of that node's basis
// function times g_k; entries no subgrid uses are 0. multipliers is K x d.
// The table is allocated from the scope.
void compute_basis_integral_table(n_array_view<double, 2>& tables, scoped_allocator& scope,
                                  sgdb::sparse_grid_accessor const& grid, n_array_view<double const, 2> multipliers);

} // namespace telka::sgdq
