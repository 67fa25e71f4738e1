#pragma once

#include "n_array/type/sparse_matrix.hpp"
#include "sparse_grid/sparse_grid_accessor.hpp"

namespace telka::sgdq {

// B(q, p) = basis_p at grid point q, in point numbering: unit lower
// triangular, since a basis function vanishes at every point of a level sum
// not above its own except its own node. Row q holds, in grid order, the
// nonvanishing values of the points of smaller level sum, then the diagonal 1.
// The surpluses s of a function's values f solve B s = f.
using surplus_matrix = sparse_matrix<double, linb::lower_triangular_structure>;

// Builds the surplus matrix of the grid into out (arrays on out's memory
// resource), its size counted exactly first. A grid without points gives an
// empty matrix.
void compute_surplus_matrix(surplus_matrix& out, sgdb::sparse_grid_accessor const& grid);

} // namespace telka::sgdq
