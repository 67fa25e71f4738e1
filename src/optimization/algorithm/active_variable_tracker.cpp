/*
 * Maintains a partition of variable indices into active and inactive ones. New flags lead to a
 * full rebuild of the ordering, and both index ranges are slices of that one array, so callers
 * must fetch them again after an update.
 */
#include "optimization/algorithm/active_variable_tracker.hpp"

#include <algorithm>

namespace telka::optsp {

active_variable_tracker::active_variable_tracker(long n)
    : num_active(n), activity_vector(shape<1>{n}, true), index_vector(n) {
  for (long i = 0; i < n; ++i) index_vector(i) = i;
}

active_variable_tracker::active_variable_tracker(n_array<bool, 1> flags)
    : activity_vector(std::move(flags)), index_vector(activity_vector.extent()) {
  // The extent in the initializer comes from activity_vector, which is declared earlier and
  // already filled; flags has been moved from by then.
  update_activities_impl();
}

bool active_variable_tracker::update_activities(n_array_view<bool const, 1> flags) {
  if (flags.extent() == activity_vector.extent() &&
      std::equal(flags.begin(), flags.end(), activity_vector.begin())) {
    return false;
  }
  activity_vector.resize(flags.extent());
  std::copy(flags.begin(), flags.end(), activity_vector.begin());
  // Flags of another length are outside the contract; the ordering follows
  // them anyway rather than being written past its end.
  index_vector.resize(flags.extent());
  update_activities_impl();
  return true;
}

// Flags 1, 0, 1, 0 give the ordering 0, 2, 1, 3 with num_active 2.
void active_variable_tracker::update_activities_impl() {
  long n = activity_vector.extent();
  long next = 0;
  for (long i = 0; i < n; ++i) {
    if (activity_vector(i)) index_vector(next++) = i;
  }
  num_active = next;
  for (long i = 0; i < n; ++i) {
    if (!activity_vector(i)) index_vector(next++) = i;
  }
}

} // namespace telka::optsp
