#pragma once

#include <cstddef>
#include <memory_resource>

#include "base/memory/allocator_aware_helper.hpp"
#include "n_array/type/n_array.hpp"

// The sign region of a sparse GLM fit: every weight is on (free in the inner
// fit, with a sign -1 or +1, or 0 for a weight without sign constraint), off
// with its two optimality constraints enforced (active off), or off and only
// watched (inactive off, also called latent off).
namespace telka::glmc {

namespace detail {
struct constraint_bookkeeper_data {
  // Weight numbers laid out as [on, active off, inactive off], each part
  // ascending.
  n_array<long, 1> index_vector;
  // The first on_count entries: the signs of the on weights in on order.
  n_array<signed char, 1> sign_vector;
  long on_count = 0;
  // On weights whose sign is not 0; each gives one constraint s w >= 0.
  long signed_on_count = 0;
  long active_off_count = 0;
};
} // namespace detail

// Moves weights between the three parts. Every move rotates the elements
// between a weight's old and new place by one, so each part stays sorted and
// nothing is reallocated after construction. Positions, k and constraint
// numbers are the caller's contract: they must lie inside the part they
// address.
class constraint_bookkeeper : public basm::allocator_aware_helper<detail::constraint_bookkeeper_data> {
  using base = basm::allocator_aware_helper<detail::constraint_bookkeeper_data>;

public:
  using allocator_type = std::pmr::polymorphic_allocator<std::byte>;

  // N weights, every one inactive off.
  constraint_bookkeeper(long n, allocator_type allocator = {});
  // The three lists concatenated; the signs belong to the on list.
  constraint_bookkeeper(n_array_view<long const, 1> on, n_array_view<signed char const, 1> on_signs,
                        n_array_view<long const, 1> active_off, n_array_view<long const, 1> inactive_off,
                        allocator_type allocator = {});
  // A copy whose arrays live on the allocator's resource.
  constraint_bookkeeper(constraint_bookkeeper const& source, allocator_type allocator) : base(source, allocator) {}

  n_array_view<long const, 1> on_constraint_vector() const { return {index_vector.data(), on_count}; }
  n_array_view<signed char const, 1> on_constraint_sign_vector() const { return {sign_vector.data(), on_count}; }
  n_array_view<long const, 1> active_off_constraint_vector() const {
    return {index_vector.data() + on_count, active_off_count};
  }
  n_array_view<long const, 1> inactive_off_constraint_vector() const {
    return {index_vector.data() + on_count + active_off_count, num_inactive_off_constraints()};
  }
  long num_weights() const { return index_vector.extent(); }
  long num_on() const { return on_count; }
  long num_signed_on() const { return signed_on_count; }
  long num_active_off() const { return active_off_count; }
  long num_inactive_off_constraints() const { return index_vector.extent() - on_count - active_off_count; }
  // Signed on weights and both constraints of each active-off weight (the
  // regularizer's own constraints are not counted here).
  long num_constraints() const { return signed_on_count + 2 * active_off_count; }

  // The k-th inactive-off weight turns on with sign s; returns its on position.
  long flip_inactive_off_to_on(long k, signed char s);
  // The k-th active-off weight turns on with sign s; returns its on position.
  long flip_active_off_to_on(long k, signed char s);
  // The on weight at position p turns inactive off; returns its position in
  // the inactive-off part.
  long flip_on_to_off(long p);
  // The k-th inactive-off weight becomes active off; returns its position in
  // the whole index vector.
  long activate_off_constraint(long k);
  // Every active-off weight becomes inactive off.
  void deactivate_off_constraints();
  // Flips the weight behind bookkeeper constraint c (numbered over the
  // signed on weights, then the lower and the upper off constraints): a
  // signed on weight turns off; an active-off weight turns on with sign -1
  // (lower constraint) or +1 (upper). position receives its former on
  // position when it turned off, its new one when it turned on. Writes a
  // trace line of the flip.
  void flip_active_constraint(long& position, bool& turned_on, long c);

private:
  // Moves the weight at position from into the on part at its sorted place.
  long move_to_on(long from, signed char s);
};

} // namespace telka::glmc
