/*
 * Stores subgrids in a set ordered by level sum and then by levels; lookups, walks and the
 * numbering of points all follow that order. Insertion also updates the point count and the
 * largest levels, so these totals stay in step with the set.
 */
#include "sparse_grid/grid.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/system/panic.hpp"

namespace telka::sgdi {

// For example (2, 1) with sum 3 precedes (1, 3) with sum 4, which precedes (2, 2) by its first
// level.
bool levels_less_than(n_array_view<long const, 1> a, n_array_view<long const, 1> b) {
  long sa = compute_level_sum(a), sb = compute_level_sum(b);
  if (sa != sb) return sa < sb;
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

long grid::max_level() const {
  long level = std::numeric_limits<std::int64_t>::min();
  for (long l : max_levels_) level = std::max(level, l);
  return level;
}

bool grid::for_each_subgrid_from_level_sum(long level_sum,
                                           basf::function_ref<bool(sgdb::subgrid_view const&)> f) const {
  // The comparator accepts a bare level sum, so the walk starts at the first subgrid reaching it.
  for (auto it = subgrids_.lower_bound(level_sum); it != subgrids_.end(); ++it) {
    if (!f(sgdb::subgrid_view{it->creation_index, it->levels.cview(), it->refinements.cview()})) return false;
  }
  return true;
}

void grid::add_subgrid(subgrid&& s) {
  if (!subgrids_.empty() && s.levels.size() != max_levels_.size()) TELKA_PANIC("subgrid of another dimension");
  if (subgrids_.contains(s.levels.cview())) TELKA_PANIC("subgrid levels already in the grid");
  if (subgrids_.empty()) {
    range_extent_ = s.surpluses.rows();
    max_levels_ = s.levels;
  } else {
    for (long k = 0; k < max_levels_.size(); ++k) max_levels_[k] = std::max(max_levels_[k], s.levels[k]);
  }
  num_points_ += s.num_points();
  // The move comes last because the lines above still read s.
  subgrids_.insert(std::move(s));
}

// Set nodes do not move on insertion, so the pointer stays valid while the grid grows.
subgrid const* grid::lookup_subgrid(n_array_view<long const, 1> levels) const {
  auto it = subgrids_.find(levels);
  return it == subgrids_.end() ? nullptr : &*it;
}

} // namespace telka::sgdi
