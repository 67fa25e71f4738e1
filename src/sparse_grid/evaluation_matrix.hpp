#pragma once

#include "n_array/type/n_array_view.hpp"
#include "sparse_grid/sparse_grid_accessor.hpp"

// Values of the grid's basis functions at points that share one code vector
// (compute_intersection_vector): the basis function of grid point p at x is
// the product over the dimensions of P_(l_k)(x_k) / (x_k - node_k(p)), with
// the dimensions of level 1 contributing 1 and a dimension in which x is a
// node of the subgrid's own level contributing 1 at the matching node and 0
// at the others. Subgrids in which some coordinate is a node of a lower level
// vanish as a whole.
namespace telka::sgdi {

// The full q x N matrix for q points (d x q): E(j, p) is basis p at point j,
// 0 where it vanishes.
void compute_evaluation_matrix(n_array_view<double, 2> out, sgdb::sparse_grid_accessor const& grid,
                               n_array_view<double const, 2> points, n_array_view<long const, 1> codes);

// Only the K basis functions that need not vanish (count_influential_nodes):
// out q x K, their point indices into indices (K). Returns K.
long compute_partial_evaluation_matrix(n_array_view<double, 2> out, n_array_view<long, 1> indices,
                                       sgdb::sparse_grid_accessor const& grid, n_array_view<double const, 2> points,
                                       n_array_view<long const, 1> codes);

// The same for one point and the subgrids of level sum up to level_sum_limit:
// the values and point indices of the contributing grid points, in point
// numbering. Returns their count.
long compute_partial_evaluation_vector(n_array_view<double, 1> values, n_array_view<long, 1> indices,
                                       sgdb::sparse_grid_accessor const& grid, n_array_view<double const, 1> point,
                                       n_array_view<long const, 1> codes, long level_sum_limit);

} // namespace telka::sgdi
