/*
 * Maintains the vector as a heap; push and pop must use the same comparator.
 */
#include "sparse_grid/active_subgrid_set.hpp"

#include <algorithm>

namespace telka::sgdi {

void active_subgrid_set::push(subgrid&& s) {
  heap_.push_back(std::move(s));
  std::push_heap(heap_.begin(), heap_.end(), error_subgrid_comparator{});
}

subgrid active_subgrid_set::pop() {
  // Moves the top to the back, where it can be removed.
  std::pop_heap(heap_.begin(), heap_.end(), error_subgrid_comparator{});
  subgrid top = std::move(heap_.back());
  heap_.pop_back();
  return top;
}

} // namespace telka::sgdi
