/*
 * Holds the accessor's default behaviour and two walks over a grid, one writing out the
 * coordinates of its points and one counting the basis functions that can be nonzero at a point.
 * Both start at level sum 0 so that no subgrid is passed over.
 */
#include "sparse_grid/sparse_grid_accessor.hpp"

#include <algorithm>

#include "base/memory/scoped_allocator.hpp"
#include "sparse_grid/intersection.hpp"
#include "sparse_grid/refinement.hpp"

namespace telka::sgdb {

sparse_grid_accessor::~sparse_grid_accessor() = default;

long sparse_grid_accessor::max_level(long) const { return max_level(); }

void fill_point_matrix(n_array_view<double, 2> out, sparse_grid_accessor const& grid) {
  long d = grid.num_dims();
  long column = 0;
  grid.for_each_subgrid_from_level_sum(0, [&](subgrid_view const& s) {
    auto scope = make_scoped_allocator();
    auto half = make_refinement_table(scope, s.levels);
    for (long j = 0; j < s.refinements.columns(); ++j, ++column) {
      for (long k = 0; k < d; ++k) out(k, column) = get_refinement_node(half[k], s.refinements(k, j));
    }
    return true;
  });
}

long count_influential_nodes(sparse_grid_accessor const& grid, n_array_view<long const, 1> codes) {
  long d = codes.size();
  bool any_node =
      std::any_of(codes.begin(), codes.end(), [](long c) { return unpack_intersection_level(c) <= max_level_count; });
  // With no coordinate on a node nothing can be ruled out, so the walk is spared.
  if (!any_node) return grid.num_points();
  long count = 0;
  grid.for_each_subgrid_from_level_sum(0, [&](subgrid_view const& s) {
    for (long k = 0; k < d; ++k) {
      // Returning true only moves on to the next subgrid; false would end the whole walk and cut
      // the count short.
      if (unpack_intersection_level(codes[k]) < s.levels[k]) return true;
    }
    // A point counts when it has the code's node index in every dimension
    // coded at the subgrid's own level.
    for (long j = 0; j < s.refinements.columns(); ++j) {
      bool matches = true;
      for (long k = 0; k < d && matches; ++k) {
        // A code of a higher level than the subgrid's puts no condition on the index. In one
        // dimension with levels 1 to 3 complete, code 4 (level 3, index 0) counts the centre, both
        // ends and one level-3 node, 4 of the 5 points.
        if (unpack_intersection_level(codes[k]) == s.levels[k]) {
          matches = s.refinements(k, j) == unpack_intersection_refinement(codes[k]);
        }
      }
      if (matches) ++count;
    }
    return true;
  });
  return count;
}

} // namespace telka::sgdb
