/*
 * Carries a packed vector, one entry per active variable in ascending order, from one activity set
 * to another. Kept variables bring their value, new ones get it from fill, dropped ones vanish.
 * The first overload does the walk; the others arrange storage or a copy around it.
 */
#include "optimization/algorithm/splice_active_vector.hpp"

#include <algorithm>

#include "n_array/type/scoped_array.hpp"

namespace telka::opta {

void splice_active_vector(n_array_view<bool const, 1> old_flags, n_array_view<bool const, 1> new_flags,
                          basf::function_ref<double(long)> fill, n_array_view<double const, 1> values,
                          n_array_view<double, 1>& out) {
  long n = old_flags.extent();
  long active = 0;
  long inactive = 0;
  long written = 0;
  for (long i = 0; i < n; ++i) {
    // fill receives the position among the old inactive variables, not i. Old flags 1 0 1, new
    // flags 0 1 1 and values (5, 7) give (fill(0), 7).
    if (new_flags(i)) out(written++) = old_flags(i) ? values(active) : fill(inactive);
    // Both counters follow the old flags, so a dropped variable still uses up its value.
    if (old_flags(i)) {
      ++active;
    } else {
      ++inactive;
    }
  }
  out = n_array_view<double, 1>(out.data(), written);
}

void splice_active_vector(n_array_view<bool const, 1> old_flags, n_array_view<bool const, 1> new_flags,
                          basf::function_ref<double(long)> fill, n_array_view<double const, 1> values,
                          n_array<double, 1>& out) {
  // The new active count is at most n, so this is room enough before it is known.
  out.resize(old_flags.extent());
  n_array_view<double, 1> view = out.view();
  splice_active_vector(old_flags, new_flags, fill, values, view);
  // Shrinking keeps the buffer and the entries just written.
  out.resize(view.extent());
}

void splice_active_vector(n_array_view<bool const, 1> old_flags, n_array_view<bool const, 1> new_flags,
                          basf::function_ref<double(long)> fill, n_array_view<double, 1>& values) {
  auto scope = make_scoped_allocator();
  // Writes can overtake reads: with old flags 0 1 and new flags 1 1, slot 0 is filled before the
  // old values(0) is read.
  auto copy = allocate_scoped_array<double, 1>(scope, values.extents());
  std::copy(values.begin(), values.end(), copy.begin());
  splice_active_vector(old_flags, new_flags, fill, n_array_view<double const, 1>(copy), values);
}

void splice_active_vector(n_array_view<bool const, 1> old_flags, n_array_view<bool const, 1> new_flags,
                          basf::function_ref<double(long)> fill, n_array<double, 1>& values) {
  long n = old_flags.extent();
  // Growth copies the old values across, as the splice still has to read them.
  if (values.capacity() < n) {
    n_array<double, 1> grown(n, values.resource());
    std::copy(values.begin(), values.end(), grown.begin());
    values = std::move(grown);
  } else {
    values.resize(n);
  }
  n_array_view<double, 1> view = values.view();
  splice_active_vector(old_flags, new_flags, fill, view);
  values.resize(view.extent());
}

} // namespace telka::opta
