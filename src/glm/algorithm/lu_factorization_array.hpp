#pragma once

#include "linear_algebra/type/lu_factorization_view.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::glma {

// `count` LU factorizations of equal order m, block i of the factor array
// with pivot column i. The factorizations are computed in place by the
// caller.
struct lu_factorization_array {
  lu_factorization_array() = default;
  lu_factorization_array(long order, long count) { reshape(order, count); }

  // Sets the shape; a buffer grows only when its capacity is short, and the
  // old contents are not kept.
  void reshape(long order, long count) {
    factor_array.resize(shape<3>{order, order, count});
    pivot_matrix.resize(shape<2>{order, count});
  }

  long order() const { return factor_array.extent(0); }
  long count() const { return factor_array.extent(2); }

  // Factorization i over the shared storage (the arrays themselves stay
  // constant; their elements are the caller's to factor in place).
  lu_factorization_view<double> factorization(long i) const {
    long m = order();
    auto* factors = const_cast<double*>(factor_array.data()) + i * m * m;
    auto* pivots = const_cast<long*>(pivot_matrix.data()) + i * m;
    return {bast::matrix_operation_t::none, n_array_subview<double, 2>(n_array_view<double, 2>(factors, m, m)),
            n_array_view<long, 1>(pivots, m)};
  }

  n_array<double, 3> factor_array;
  n_array<long, 2> pivot_matrix;
};

// LU-factorizes block i in place with partial pivoting (the largest entry
// of the column, the first of equal ones, as the library chooses it), in the
// library's layout: unit lower factor below the diagonal, upper factor on
// and above it, 1-based pivot rows. False when a pivot is zero. The blocks
// are small, one per observation: the loops are written here, not handed to
// the library block by block.
bool factorize_in_place(lu_factorization_array const& lus, long i);

// B = A_i^{-1} B in place with the factors of block i (from this function's
// partner or from the library).
void solve_in_place(lu_factorization_array const& lus, long i, n_array_view<double, 2> b);

} // namespace telka::glma
