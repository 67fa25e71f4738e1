/*
 * Moves a constraint between the active prefix and the inactive rest with one swap at their
 * boundary, so neither part keeps its order and positions taken earlier may go stale.
 */
#include "programming/quadratic/constraint_bookkeeper.hpp"

#include <algorithm>
#include <utility>

namespace telka::prgq {

constraint_bookkeeper::constraint_bookkeeper(long n, long m, std::pmr::polymorphic_allocator<std::byte> allocator)
    : constraints_(m, allocator.resource()), signs_(std::min(n, m), allocator.resource()) {
  for (long d = 0; d < m; ++d) constraints_(d) = d;
}

void constraint_bookkeeper::activate_constraint(long position, signed char sign) {
  // With 2 active constraints, inactive position 3 is entry 5, which trades places with entry 2.
  std::swap(constraints_(active_count_ + position), constraints_(active_count_));
  signs_(active_count_) = sign;
  ++active_count_;
}

void constraint_bookkeeper::deactivate_constraint(long position) {
  long last = active_count_ - 1;
  std::swap(constraints_(position), constraints_(last));
  // Signs exist for active entries only, so the removed one is overwritten, not swapped.
  signs_(position) = signs_(last);
  --active_count_;
}

} // namespace telka::prgq
