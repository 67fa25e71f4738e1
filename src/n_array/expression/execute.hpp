/*
 * Runs the element loops behind assignment and the compound operators of arrays and views. The
 * assign members and the operators +=, -=, *= and /= choose a functor and call execute, which
 * wraps the source, checks its shape and picks a loop at compile time. Nothing is buffered: each
 * source element is computed just before the functor writes its destination element, so a source
 * may read the destination at the same position.
 */
#pragma once

#include <type_traits>

#include "n_array/expression/n_array_expression.hpp"

namespace telka {

namespace detail {

template <class D, class S>
auto as_source(S const& s) {
  if constexpr (scalar_operand<S>) return scalar_evaluator<typename D::value_type>{static_cast<typename D::value_type>(s)};
  else return as_operand(s);
}

} // namespace detail

// Applies an assignment functor to every element of a destination view with
// the matching element of the source (an array, view, expression or scalar).
// 2-D loops run column by column (first index inner); a symmetric
// destination is evaluated on its lower triangle only; a contiguous
// destination with contiguous operands is one flat loop.
template <class F, class D, class S>
void execute(F f, D const& destination, S const& source) {
  constexpr int N = D::rank;
  auto src = detail::as_source<D>(source);
  // A scalar has no shape and fits any destination. Other sources must match in rank, structure
  // and each extent; nothing is broadcast.
  if constexpr (!scalar_operand<S>) {
    using SD = std::remove_cvref_t<S>;
    static_assert(SD::rank == N, "assignment between different ranks");
    static_assert(std::is_same_v<typename SD::structure, typename D::structure>,
                  "assignment between different structures");
    detail::check_same_shape(destination, source);
  }
  using E = decltype(src);
  constexpr bool symmetric = narb::is_symmetric_v<typename D::structure>;
  // A scalar source counts as contiguous, so filling a contiguous array of any rank takes this
  // loop. Symmetric destinations are kept out because a flat loop would also visit the upper
  // triangle.
  if constexpr (D::contiguous && E::contiguous && !symmetric) {
    long n = destination.size();
    auto* d = destination.data();
    for (long k = 0; k < n; ++k) f(d[k], src[k]);
  } else if constexpr (N == 1) {
    long n = destination.extent(0);
    for (long i = 0; i < n; ++i) f(destination(i), src(i));
  } else if constexpr (N == 2) {
    long m = destination.extent(0), n = destination.extent(1);
    for (long j = 0; j < n; ++j) {
      // For a symmetric 3 x 3 destination the rows start at 0, 1 and 2, so 6 of the 9 elements are
      // written.
      for (long i = symmetric ? j : 0; i < m; ++i) f(destination(i, j), src(i, j));
    }
  } else {
    long m = destination.extent(0), n = destination.extent(1), p = destination.extent(2);
    for (long k = 0; k < p; ++k)
      for (long j = 0; j < n; ++j)
        for (long i = 0; i < m; ++i) f(destination(i, j, k), src(i, j, k));
  }
}

// Hands every element of a 1-D operand, in order, to a sink.
template <class A, class Sink>
  requires array_operand<A>
void for_each(A const& a, Sink&& sink) {
  auto e = detail::as_operand(a);
  using E = decltype(e);
  // Vectors are read by subscript, so a stride is respected; higher ranks need the flat index and
  // are visited in storage order.
  static_assert(E::rank == 1 || E::contiguous, "for_each visits vectors or contiguous arrays");
  long n = a.size();
  if constexpr (E::rank == 1) {
    for (long i = 0; i < n; ++i) sink(e(i));
  } else {
    for (long k = 0; k < n; ++k) sink(e[k]);
  }
}

// Const because the write goes through to the viewed elements and leaves the view object itself
// unchanged.
template <class T, int N, class S>
template <class E>
n_array_view<T, N, S> const& n_array_view<T, N, S>::assign(E const& source) const {
  execute(basf::equals_functor{}, *this, source);
  return *this;
}

template <class T, int N, class S>
template <class E>
n_array_subview<T, N, S> const& n_array_subview<T, N, S>::assign(E const& source) const {
  execute(basf::equals_functor{}, *this, source);
  return *this;
}

namespace detail {
template <class D>
concept assignable_destination = is_view<std::remove_cvref_t<D>>::value || is_owner<std::remove_cvref_t<D>>::value;

// The returned view is a copy of the handle, not of the elements, so writes through it reach d.
template <class D>
auto as_destination(D& d) {
  if constexpr (is_owner<std::remove_cvref_t<D>>::value) return d.view();
  else return d;
}
} // namespace detail

// D&& also accepts a temporary view as destination, which is how a slice can be updated in place.
// Expressions are refused, since they have no elements to write.
#define TELKA_N_ARRAY_COMPOUND_ASSIGNMENT(op, functor)                                   \
  template <class D, class S>                                                            \
    requires(detail::assignable_destination<D> && (array_operand<S> || scalar_operand<S>)) \
  D&& operator op(D&& destination, S const& source) {                                    \
    execute(basf::functor{}, detail::as_destination(destination), source);               \
    return std::forward<D>(destination);                                                 \
  }
TELKA_N_ARRAY_COMPOUND_ASSIGNMENT(+=, plus_equals_functor)
TELKA_N_ARRAY_COMPOUND_ASSIGNMENT(-=, minus_equals_functor)
TELKA_N_ARRAY_COMPOUND_ASSIGNMENT(*=, multiplies_equals_functor)
TELKA_N_ARRAY_COMPOUND_ASSIGNMENT(/=, divides_equals_functor)
#undef TELKA_N_ARRAY_COMPOUND_ASSIGNMENT

} // namespace telka
