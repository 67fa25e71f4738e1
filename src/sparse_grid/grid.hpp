#pragma once

#include <memory_resource>
#include <set>

#include "n_array/type/n_array.hpp"
#include "sparse_grid/sparse_grid_accessor.hpp"
#include "sparse_grid/subgrid.hpp"

namespace telka::sgdi {

// Grid order of level vectors: by level sum, then lexicographically from
// dimension 1.
bool levels_less_than(n_array_view<long const, 1> a, n_array_view<long const, 1> b);

// Grid order on subgrids, also between a subgrid and a level vector, and
// between a subgrid and a level sum (which compares with the subgrid's level
// sum alone, so that a level sum finds the first subgrid that reaches it).
struct subgrid_comparator {
  using is_transparent = void;

  bool operator()(subgrid const& a, subgrid const& b) const { return levels_less_than(a.levels, b.levels); }
  bool operator()(subgrid const& a, n_array_view<long const, 1> b) const { return levels_less_than(a.levels, b); }
  bool operator()(n_array_view<long const, 1> a, subgrid const& b) const { return levels_less_than(a, b.levels); }
  bool operator()(subgrid const& a, long level_sum) const { return a.level_sum() < level_sum; }
  bool operator()(long level_sum, subgrid const& b) const { return level_sum < b.level_sum(); }
};

// An adaptive sparse grid: its subgrids in grid order, the component count r
// of their surpluses, the point count N and the largest level reached in each
// dimension. A new grid is empty (r = 1, N = 0, no dimensions).
class grid final : public sgdb::sparse_grid_accessor {
public:
  using subgrid_set = std::pmr::set<subgrid, subgrid_comparator>;

  grid() = default;
  grid(grid const&) = delete;
  grid& operator=(grid const&) = delete;

  long num_dims() const override { return max_levels_.size(); }
  long num_points() const override { return num_points_; }
  // INT64_MIN for an empty grid.
  long max_level() const override;
  long max_level(long dim) const override { return max_levels_[dim]; }
  bool for_each_subgrid_from_level_sum(long level_sum,
                                       basf::function_ref<bool(sgdb::subgrid_view const&)> f) const override;

  // The number of components of the surpluses.
  long range_extent() const noexcept { return range_extent_; }
  subgrid_set const& subgrids() const noexcept { return subgrids_; }

  // The first subgrid sets r and the dimensions; every one raises the max
  // levels and adds its points. Its levels must be new to the grid.
  void add_subgrid(subgrid&& s);
  // The subgrid with exactly these levels, or null.
  subgrid const* lookup_subgrid(n_array_view<long const, 1> levels) const;

private:
  long range_extent_ = 1;
  long num_points_ = 0;
  subgrid_set subgrids_;
  n_array<long, 1> max_levels_;
};

} // namespace telka::sgdi
