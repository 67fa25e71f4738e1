#pragma once

#include "base/type/matrix_enums.hpp"
#include "n_array/type/n_array_view.hpp"

namespace telka {

// An LU factorization with partial pivoting as LAPACK leaves it: L below the
// diagonal (unit diagonal implied) and U on and above it, with one-based row
// interchanges. The operation (none when produced) is applied by the solves.
template <class T>
struct lu_factorization_view {
  bast::matrix_operation_t operation;
  n_array_subview<T, 2> factors;
  n_array_view<long, 1> pivots;
};

} // namespace telka
