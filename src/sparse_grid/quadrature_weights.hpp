#pragma once

#include "n_array/type/n_array_view.hpp"
#include "sparse_grid/sparse_grid_accessor.hpp"
#include "sparse_grid/surplus_matrix.hpp"

// Quadrature weights of a sparse grid, one per grid point in point numbering:
// the weighted sum of a function's values at the grid points is the integral
// over [0, 1]^d of its sparse-grid interpolant, optionally times a separable
// weight function g_1(x_1) ... g_d(x_d). With b_p the integral of basis_p (times
// g) and B the surplus matrix, the integral of the interpolant is
// b^T B^-1 f, so the weights are w = B^-T b, one sparse triangular solve.
namespace telka::sgdq {

// Plain weights: the integral of the interpolant itself.
void compute_quadrature_weights(n_array_view<double, 1> weights, sgdb::sparse_grid_accessor const& grid);
void compute_quadrature_weights(n_array_view<double, 1> weights, sgdb::sparse_grid_accessor const& grid,
                                surplus_matrix const& b);

// Weights for the integral of the interpolant times g_1(x_1) ... g_d(x_d).
// multipliers is K x d (K >= 1), column k holding g_k at the K
// Chebyshev-Lobatto nodes (1 - cos(j pi / (K - 1))) / 2 of [0, 1], ascending;
// g_k is the polynomial of degree K - 1 through them.
void compute_quadrature_weights_with_multipliers(n_array_view<double, 1> weights,
                                                 sgdb::sparse_grid_accessor const& grid,
                                                 n_array_view<double const, 2> multipliers);
void compute_quadrature_weights_with_multipliers(n_array_view<double, 1> weights,
                                                 sgdb::sparse_grid_accessor const& grid, surplus_matrix const& b,
                                                 n_array_view<double const, 2> multipliers);

} // namespace telka::sgdq
