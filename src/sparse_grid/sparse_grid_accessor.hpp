#pragma once

#include "base/function/function_ref.hpp"
#include "n_array/type/n_array_view.hpp"

// The read interface through which interpolation and quadrature walk a sparse
// grid on [0, 1]^d. A grid is a set of subgrids, each named by its level
// vector (l_1, ..., l_d) and holding points given by a refinement matrix (d
// rows of node indices, one column per point; coordinate k of a point is node
// i_k of level l_k). Grid order: subgrids by ascending level sum, then by
// ascending level vector compared lexicographically from dimension 1. The
// points are numbered 0 to N-1 subgrid by subgrid in grid order and within a
// subgrid in column order; every point-indexed array uses this numbering.
namespace telka::sgdb {

// What a walk over the subgrids sees of one subgrid.
struct subgrid_view {
  // The number of evaluator calls made before the one that produced it.
  long creation_index;
  n_array_view<long const, 1> levels;
  // d x m node indices, one column per point.
  n_array_view<long const, 2> refinements;
};

class sparse_grid_accessor {
public:
  virtual ~sparse_grid_accessor();

  virtual long num_dims() const = 0;
  virtual long num_points() const = 0;
  // The largest level in any dimension.
  virtual long max_level() const = 0;
  // The largest level reached in one dimension; by default the overall one.
  virtual long max_level(long dim) const;
  // Calls f for every subgrid in grid order from the first whose level sum
  // is at least level_sum; stops and returns false as soon as f does.
  virtual bool for_each_subgrid_from_level_sum(long level_sum,
                                               basf::function_ref<bool(subgrid_view const&)> f) const = 0;
};

// The coordinates of all grid points into out (d x N), one column per point
// in point numbering.
void fill_point_matrix(n_array_view<double, 2> out, sparse_grid_accessor const& grid);

// The number of grid points whose basis function need not vanish at a point
// with these codes (compute_intersection_vector): all of them when no
// coordinate is on a node.
long count_influential_nodes(sparse_grid_accessor const& grid, n_array_view<long const, 1> codes);

} // namespace telka::sgdb
