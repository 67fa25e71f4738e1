#pragma once

#include <memory_resource>
#include <vector>

#include "sparse_grid/subgrid.hpp"

namespace telka::sgdi {

// Heap order of the subgrids waiting to enter the grid: a is below b when its
// level sum is larger, or, with equal sums, when its error is smaller. The top
// is the subgrid with the smallest level sum and, among those, the largest
// error.
struct error_subgrid_comparator {
  bool operator()(subgrid const& a, subgrid const& b) const {
    long sa = a.level_sum(), sb = b.level_sum();
    if (sa != sb) return sa > sb;
    return a.error < b.error;
  }
};

// The subgrids expanded but not yet in the grid, as a heap.
class active_subgrid_set {
public:
  active_subgrid_set() = default;
  explicit active_subgrid_set(std::pmr::memory_resource* resource) : heap_(resource) {}

  bool empty() const noexcept { return heap_.empty(); }
  long size() const noexcept { return static_cast<long>(heap_.size()); }
  void push(subgrid&& s);
  // Removes and returns the top subgrid; the set must not be empty.
  subgrid pop();

private:
  std::pmr::vector<subgrid> heap_;
};

} // namespace telka::sgdi
