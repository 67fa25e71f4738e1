/*
 * Forwards the left solves to one packed helper that differs between them only in the operation
 * flag, and the right solve straight to trsm. Each overwrites b and returns that same view.
 */
#include "linear_algebra/triangular_solve.hpp"

#include "math_backend/blas/blas.hpp"
#include "math_backend/lapack/lapack.hpp"

namespace telka::lins {

namespace {

n_array_subview<double, 2> packed_solve(n_array_subview<double, 2> b, double const* l, bast::matrix_operation_t op) {
  // Returning here keeps an empty b, whose leading dimension may be zero, away from LAPACK, which
  // wants at least one.
  if (b.size() == 0) return b;
  mbklpk::tptrs(bast::uplo_t::lower, op, bast::matrix_diagonal_fill_t::stored, b.rows(), b.columns(), l, b.data(),
                b.leading_dimension());
  return b;
}

} // namespace

n_array_subview<double, 2> inplace_left_solve(n_array_subview<double, 2> b, packed_lower_triangular_view<double const> l) {
  return packed_solve(b, l.data(), bast::matrix_operation_t::none);
}

n_array_subview<double, 2> inplace_left_solve(
    n_array_subview<double, 2> b,
    lint::p_operation_matrix_view<double const, linb::lower_triangular_structure, bast::matrix_operation_t::transpose>
        lt) {
  return packed_solve(b, lt.matrix.data(), bast::matrix_operation_t::transpose);
}

n_array_subview<double, 2> inplace_right_solve(n_array_subview<double, 2> b, upper_triangular_subview<double const> r) {
  if (b.size() == 0) return b;
  // R stands on the right, so its order is b.columns(); alpha 1.0 leaves B unscaled.
  mbkbls::trsm(bast::matrix_side_t::right, bast::uplo_t::upper, bast::matrix_operation_t::none,
               bast::matrix_diagonal_fill_t::stored, b.rows(), b.columns(), 1.0, r.data(), r.leading_dimension(),
               b.data(), b.leading_dimension());
  return b;
}

} // namespace telka::lins
