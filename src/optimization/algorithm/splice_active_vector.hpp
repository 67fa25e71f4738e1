#pragma once

#include "base/function/function_ref.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::opta {

// The values of a new active set from those of an old one. Walking the
// variables in order, each variable active under the new flags gets the next
// output entry: its old value when it was active, otherwise fill(u), u being
// its position in the old inactive list. The output's length becomes the
// number of entries written; its storage must hold that many.
void splice_active_vector(n_array_view<bool const, 1> old_flags, n_array_view<bool const, 1> new_flags,
                          basf::function_ref<double(long)> fill, n_array_view<double const, 1> values,
                          n_array_view<double, 1>& out);
// The same into an owner, sized to n first (its content is not kept).
void splice_active_vector(n_array_view<bool const, 1> old_flags, n_array_view<bool const, 1> new_flags,
                          basf::function_ref<double(long)> fill, n_array_view<double const, 1> values,
                          n_array<double, 1>& out);
// In place: the view's entries are the old values.
void splice_active_vector(n_array_view<bool const, 1> old_flags, n_array_view<bool const, 1> new_flags,
                          basf::function_ref<double(long)> fill, n_array_view<double, 1>& values);
// In place on an owner, brought to length n keeping its leading entries.
void splice_active_vector(n_array_view<bool const, 1> old_flags, n_array_view<bool const, 1> new_flags,
                          basf::function_ref<double(long)> fill, n_array<double, 1>& values);

} // namespace telka::opta
