#pragma once

#include <cstdint>

#include "base/type/matrix_enums.hpp"
#include "n_array/type/n_array_view.hpp"

namespace telka {

// The implicit orthogonal factor Q of a QR factorization: the Householder
// vectors below the diagonal of the reflector storage and their scalars tau.
// Kind 0 is the only representation; the operation (none or transpose) is
// applied by the operations that use Q.
template <class T>
struct orthogonal_matrix_view {
  std::int32_t kind;
  bast::matrix_operation_t operation;
  n_array_subview<T, 2> reflectors;
  n_array_view<T, 1> tau;
};

namespace lino {

// None for transpose and transpose for none; any other operation fails.
bast::matrix_operation_t transpose_operation(bast::matrix_operation_t operation);

// Q^T for Q and Q for Q^T, over the same reflectors.
template <class T>
orthogonal_matrix_view<T> transpose(orthogonal_matrix_view<T> const& q) {
  return {q.kind, transpose_operation(q.operation), q.reflectors, q.tau};
}

} // namespace lino

} // namespace telka
