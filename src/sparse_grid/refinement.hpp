#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array_view.hpp"

// The one-dimensional nested node sets of the sparse grids on [0, 1]. Level 1
// is the centre 0.5, level 2 the two ends, and level l >= 3 adds the 2^(l-2)
// nodes that complete the Clenshaw-Curtis set of 2^(l-1) + 1 points. Every
// node is (1 -+ h) / 2 for a "half" value h = cos((2k - 1) pi / 2^(l-1)) of the
// node table; the nodes of a level are numbered in ascending order, the first
// half from the table's values in their (descending) order, the second half
// mirrored.
namespace telka::sgdb {

// Levels run from 1 to max_level_count.
inline constexpr long max_level_count = 15;

// Number of nodes of level l: 1, 2, then 2^(l-2).
inline long count_level_nodes(long level) { return level <= 2 ? level : 1L << (level - 2); }

// The half values of a level: level 1 the single value 0, level 2 the single
// value 1, level l >= 3 its 2^(l-3) cosines.
n_array_view<double const, 1> get_refinements(long level);

// Coordinate of node i of the level whose half values are h (m of them):
// (1 - h[i]) / 2 for i < m, (1 + h[2m - 1 - i]) / 2 for i >= m.
inline double get_refinement_node(n_array_view<double const, 1> half, long i) {
  long m = half.size();
  return i < m ? (1 - half[i]) / 2 : (1 + half[2 * m - 1 - i]) / 2;
}

// One half-value view per dimension, for the given levels, in the scope's
// memory.
n_array_view<n_array_view<double const, 1>, 1> make_refinement_table(scoped_allocator& scope,
                                                                      n_array_view<long const, 1> levels);

// Points of a subgrid with these levels whose every node is refined: the
// product of the node counts.
long count_refinements(n_array_view<long const, 1> levels);

} // namespace telka::sgdb
