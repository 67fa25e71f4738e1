#pragma once

#include <type_traits>

#include "n_array/expression/n_array_expression.hpp"

// The operations that take a transposed operand receive the transpose
// expression of a stored matrix and hand that matrix to the library with the
// transpose flag; these helpers recover it as a strided view.
namespace telka::linb {

template <class E>
using stored_element_t = std::remove_const_t<typename E::value_type>;

// A transpose expression of a stored view or subview with the given
// structure and element type.
template <class X, class S, class T>
concept transpose_of_stored = is_transpose_expression<std::remove_cvref_t<X>>::value &&
                              std::is_same_v<typename std::remove_cvref_t<X>::structure, S> &&
                              std::is_same_v<typename std::remove_cvref_t<X>::value_type, T> &&
                              requires(X const& x) {
                                x.evaluator().operand.data();
                                x.evaluator().operand.stride(1);
                              };

// The stored operand of the transpose expression t as a strided view of
// constant elements.
template <class X>
auto stored_operand(X const& t) {
  auto const& operand = t.evaluator().operand;
  using E = std::remove_cvref_t<decltype(operand)>;
  return n_array_subview<stored_element_t<E> const, 2, typename E::structure>(
      operand.data(), operand.extents(), {operand.stride(0), operand.stride(1)});
}

} // namespace telka::linb
