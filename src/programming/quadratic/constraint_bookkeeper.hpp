#pragma once

#include <cstddef>
#include <memory_resource>

#include "n_array/type/n_array.hpp"

namespace telka::prgq {

// The split of the constraints into active and inactive ones: a permutation
// of 0..m-1 whose first k entries are the active constraints, with the sign
// of the bound that holds each of them (+1 lower, -1 upper).
class constraint_bookkeeper {
public:
  constraint_bookkeeper(long n, long m, std::pmr::polymorphic_allocator<std::byte> allocator);

  // position counts from the start of the inactive part.
  void activate_constraint(long position, signed char sign);
  // position counts in the active part.
  void deactivate_constraint(long position);

  long active_count() const noexcept { return active_count_; }
  n_array_view<long const, 1> active_constraint_vector() const noexcept { return constraints_.view().head(active_count_); }
  n_array_view<signed char const, 1> active_constraint_sign_vector() const noexcept {
    return signs_.view().head(active_count_);
  }
  n_array_view<long const, 1> inactive_constraint_vector() const noexcept {
    return constraints_.view().segment(active_count_, constraints_.extent(0) - active_count_);
  }

private:
  n_array<long, 1> constraints_;
  n_array<signed char, 1> signs_;
  long active_count_ = 0;
};

} // namespace telka::prgq
