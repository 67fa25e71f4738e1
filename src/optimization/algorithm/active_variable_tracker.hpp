#pragma once

#include "n_array/type/n_array.hpp"

namespace telka::optsp {

// The active set of a sparse optimization: a flag per variable and an index
// ordering whose first num_active entries are the active variables and the
// rest the inactive ones, each part ascending. Invariant: index_vector is a
// permutation of 0..n-1 that agrees with activity_vector.
struct active_variable_tracker {
  long num_active = 0;
  n_array<bool, 1> activity_vector;
  n_array<long, 1> index_vector;

  // Every one of n variables active.
  explicit active_variable_tracker(long n);
  // The given flags, with the ordering built from them.
  explicit active_variable_tracker(n_array<bool, 1> flags);

  // Takes new flags; returns false and changes nothing when they equal the
  // current ones.
  bool update_activities(n_array_view<bool const, 1> flags);
  // Recounts the active flags and rebuilds the ordering from them.
  void update_activities_impl();

  n_array_view<long const, 1> active_index_vector() const { return {index_vector.data(), num_active}; }
  n_array_view<long const, 1> inactive_index_vector() const {
    return {index_vector.data() + num_active, index_vector.extent() - num_active};
  }
};

} // namespace telka::optsp
