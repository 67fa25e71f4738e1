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

} // namespace telka::glma
