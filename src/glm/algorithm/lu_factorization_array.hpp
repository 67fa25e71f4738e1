#pragma once

#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/solve.hpp"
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

// LU-factorizes block i in place; false when it is singular. An order-1
// block is its own factor with pivot 1 (what the library returns, without
// a library call per block).
inline bool factorize_in_place(lu_factorization_array const& lus, long i) {
  auto lu = lus.factorization(i);
  if (lus.order() != 1) return lind::compute_inplace_lu_decomposition(lu.factors, lu.pivots).has_value();
  lu.pivots(0) = 1;
  return lu.factors(0, 0) != 0.0;
}

// B = A_i^{-1} B in place with the factors of block i. For order 1 this
// does what the library does, with the same bits: one right-hand side is
// divided by the pivot, several are multiplied by its reciprocal.
inline void solve_in_place(lu_factorization_array const& lus, long i, n_array_view<double, 2> b) {
  auto lu = lus.factorization(i);
  if (lus.order() != 1) {
    lins::inplace_left_solve(lu, b);
    return;
  }
  double pivot = lu.factors(0, 0);
  if (b.columns() == 1) {
    b(0, 0) /= pivot;
    return;
  }
  double inverse = 1.0 / pivot;
  for (long k = 0; k < b.columns(); ++k) b(0, k) *= inverse;
}

} // namespace telka::glma
