/*
 * Keeps a partition of weight indices in one array: the on weights, then the active-off ones, then
 * the inactive-off ones, with a sign stored beside each on weight. Each flip finds the weight's
 * place by binary search and rotates the stretch between, so the parts must stay ascending and the
 * counts, which alone mark the boundaries, must change with every move. flip_active_constraint
 * translates a constraint number into one of these flips.
 */
#include "glm/sparse_objective/constraint_bookkeeper.hpp"

#include <algorithm>
#include <iostream>

namespace telka::glmc {

constraint_bookkeeper::constraint_bookkeeper(long n, allocator_type allocator)
    : base(detail::constraint_bookkeeper_data{n_array<long, 1>(n, allocator.resource()),
                                              n_array<signed char, 1>(n, allocator.resource())}) {
  for (long i = 0; i < n; ++i) index_vector(i) = i;
}

// Each list must already be ascending, since nothing sorts them here and later searches rely on
// it; on_signs runs parallel to on.
constraint_bookkeeper::constraint_bookkeeper(n_array_view<long const, 1> on, n_array_view<signed char const, 1> on_signs,
                                             n_array_view<long const, 1> active_off,
                                             n_array_view<long const, 1> inactive_off, allocator_type allocator)
    : constraint_bookkeeper(on.extent() + active_off.extent() + inactive_off.extent(), allocator) {
  long* out = index_vector.data();
  out = std::copy(on.begin(), on.end(), out);
  out = std::copy(active_off.begin(), active_off.end(), out);
  std::copy(inactive_off.begin(), inactive_off.end(), out);
  std::copy(on_signs.begin(), on_signs.end(), sign_vector.data());
  on_count = on.extent();
  signed_on_count = on_count - std::count(on_signs.begin(), on_signs.end(), static_cast<signed char>(0));
  active_off_count = active_off.extent();
}

// Takes an absolute position in either off part. With on {1, 4}, active-off {2} and inactive-off
// {0, 3}, from = 4 turns 1 4 2 0 3 into 1 3 4 2 0 and returns 1.
long constraint_bookkeeper::move_to_on(long from, signed char s) {
  long* index = index_vector.data();
  long weight = index[from];
  long to = std::lower_bound(index, index + on_count, weight) - index;
  std::rotate(index + to, index + from, index + from + 1);
  signed char* sign = sign_vector.data();
  std::copy_backward(sign + to, sign + on_count, sign + on_count + 1);
  sign[to] = s;
  ++on_count;
  if (s != 0) ++signed_on_count;
  return to;
}

long constraint_bookkeeper::flip_inactive_off_to_on(long k, signed char s) {
  return move_to_on(on_count + active_off_count + k, s);
}

long constraint_bookkeeper::flip_active_off_to_on(long k, signed char s) {
  long position = move_to_on(on_count + k, s);
  // The on part grew by one, so without this the active-off part would take in the first
  // inactive-off weight.
  --active_off_count;
  return position;
}

long constraint_bookkeeper::flip_on_to_off(long p) {
  long* index = index_vector.data();
  long n = index_vector.extent();
  long weight = index[p];
  long inactive_begin = on_count + active_off_count;
  // k is also the weight's rank in the inactive-off part afterwards, so flip_inactive_off_to_on(k,
  // s) undoes the flip.
  long k = std::lower_bound(index + inactive_begin, index + n, weight) - (index + inactive_begin);
  // The weight lands just before the k-th old inactive-off weight; the
  // parts before it move down by one.
  std::rotate(index + p, index + p + 1, index + inactive_begin + k);
  signed char* sign = sign_vector.data();
  if (sign[p] != 0) --signed_on_count;
  std::copy(sign + p + 1, sign + on_count, sign + p);
  --on_count;
  return k;
}

long constraint_bookkeeper::activate_off_constraint(long k) {
  long* index = index_vector.data();
  long from = on_count + active_off_count + k;
  long weight = index[from];
  long to = std::lower_bound(index + on_count, index + on_count + active_off_count, weight) - index;
  std::rotate(index + to, index + from, index + from + 1);
  ++active_off_count;
  // An absolute position: subtract on_count for the rank that flip_active_off_to_on takes.
  return to;
}

void constraint_bookkeeper::deactivate_off_constraints() {
  long* index = index_vector.data();
  long n = index_vector.extent();
  // The last active-off weight joins the inactive-off part at its sorted
  // place, until none is left.
  while (active_off_count > 0) {
    long last = on_count + active_off_count - 1;
    long* to = std::lower_bound(index + last + 1, index + n, index[last]);
    std::rotate(index + last, index + last + 1, to);
    --active_off_count;
  }
}

// Constraints count the signed on weights first, then the lower and then the upper ones of the
// active-off weights. With 2 signed and 3 active-off weights, c = 6 gives off = 4, the upper
// constraint of active-off weight 1.
void constraint_bookkeeper::flip_active_constraint(long& position, bool& turned_on, long c) {
  std::cout << "flip constraint: " << c << std::endl;
  if (c < signed_on_count) {
    // The c-th on weight among those with a sign.
    long p = 0;
    for (long seen = 0; p < on_count; ++p) {
      if (sign_vector(p) == 0) continue;
      if (seen == c) break;
      ++seen;
    }
    std::cout << "flipping on -> off: " << index_vector(p) << '\n';
    flip_on_to_off(p);
    // The place the weight left in the on part, not its new rank among the off weights.
    position = p;
    turned_on = false;
    return;
  }
  long off = c - signed_on_count;
  if (off < active_off_count) {
    // Lower constraint lambda - g: the weight wants to be negative.
    position = flip_active_off_to_on(off, -1);
  } else {
    // Upper constraint lambda + g: the weight wants to be positive.
    position = flip_active_off_to_on(off - active_off_count, +1);
  }
  turned_on = true;
}

} // namespace telka::glmc
