#pragma once

#include <optional>
#include <type_traits>

#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/type/transpose_operand.hpp"
#include "n_array/expression/execute.hpp"
#include "n_array/expression/n_array_expression.hpp"

// Solves of triangular, LU-factored and least-squares systems, in place on
// the right-hand side, which is returned as a view. The triangular and LU
// solves do not examine LAPACK's info: their callers pass factors that
// succeeded. Transposed operands are transpose expressions of the stored
// factor and become the library's transpose flag.
namespace telka::lins {

using lind::lower_triangular_subview;
using lind::packed_lower_triangular_view;
using lind::upper_triangular_subview;

namespace detail {

n_array_view<double, 1> solve_packed_lower(n_array_view<double, 1> b, packed_lower_triangular_view<double const> l,
                                           bast::matrix_operation_t op);
n_array_view<float, 1> solve_packed_lower(n_array_view<float, 1> b, packed_lower_triangular_view<float const> l,
                                          bast::matrix_operation_t op);

n_array_subview<double, 2> solve_triangular(bast::uplo_t uplo, bast::matrix_operation_t op,
                                            n_array_subview<double const, 2> t, double alpha,
                                            n_array_subview<double, 2> b);
n_array_subview<float, 2> solve_triangular(bast::uplo_t uplo, bast::matrix_operation_t op,
                                           n_array_subview<float const, 2> t, float alpha,
                                           n_array_subview<float, 2> b);

} // namespace detail

// L x = b with a packed lower-triangular L (tptrs).
template <class U>
  requires std::is_floating_point_v<std::remove_const_t<U>>
n_array_view<std::remove_const_t<U>, 1> inplace_left_solve(
    std::type_identity_t<n_array_view<std::remove_const_t<U>, 1>> b,
    lint::p_matrix_view<U, linb::lower_triangular_structure> l) {
  return detail::solve_packed_lower(b, {l.data(), l.order()}, bast::matrix_operation_t::none);
}

// L^T x = b with a packed lower-triangular L given with a pending transpose.
template <class U>
  requires std::is_floating_point_v<std::remove_const_t<U>>
n_array_view<std::remove_const_t<U>, 1> inplace_left_solve(
    std::type_identity_t<n_array_view<std::remove_const_t<U>, 1>> b,
    lint::p_operation_matrix_view<U, linb::lower_triangular_structure, bast::matrix_operation_t::transpose> lt) {
  return detail::solve_packed_lower(b, {lt.matrix.data(), lt.matrix.order()}, bast::matrix_operation_t::transpose);
}

// L X = alpha B (trsm, left, lower).
n_array_subview<double, 2> inplace_left_solve(lower_triangular_subview<double const> l, double alpha,
                                              n_array_subview<double, 2> b);
n_array_subview<float, 2> inplace_left_solve(lower_triangular_subview<float const> l, float alpha,
                                             n_array_subview<float, 2> b);

// L^T X = alpha B for the transpose of a stored lower-triangular L.
template <class X>
  requires linb::transpose_of_stored<X, linb::lower_triangular_structure, double>
n_array_subview<double, 2> inplace_left_solve(X const& lt, double alpha, n_array_subview<double, 2> b) {
  return detail::solve_triangular(bast::uplo_t::lower, bast::matrix_operation_t::transpose,
                                  linb::stored_operand(lt).template as<narb::general_structure>(), alpha, b);
}
template <class X>
  requires linb::transpose_of_stored<X, linb::lower_triangular_structure, float>
n_array_subview<float, 2> inplace_left_solve(X const& lt, float alpha, n_array_subview<float, 2> b) {
  return detail::solve_triangular(bast::uplo_t::lower, bast::matrix_operation_t::transpose,
                                  linb::stored_operand(lt).template as<narb::general_structure>(), alpha, b);
}

// U^T X = alpha B for the transpose of a stored upper-triangular U: B is
// copied into X, which receives the solution.
template <class X>
  requires linb::transpose_of_stored<X, linb::upper_triangular_structure, double>
n_array_subview<double, 2> inplace_left_solve(X const& ut, double alpha, n_array_subview<double const, 2> b,
                                              n_array_subview<double, 2> x) {
  x.assign(b);
  return detail::solve_triangular(bast::uplo_t::upper, bast::matrix_operation_t::transpose,
                                  linb::stored_operand(ut).template as<narb::general_structure>(), alpha, x);
}
template <class X>
  requires linb::transpose_of_stored<X, linb::upper_triangular_structure, float>
n_array_subview<float, 2> inplace_left_solve(X const& ut, float alpha, n_array_subview<float const, 2> b,
                                             n_array_subview<float, 2> x) {
  x.assign(b);
  return detail::solve_triangular(bast::uplo_t::upper, bast::matrix_operation_t::transpose,
                                  linb::stored_operand(ut).template as<narb::general_structure>(), alpha, x);
}

// (L L^T) X = B in place for a Cholesky factor L: L Y = B, then L^T X = Y.
n_array_subview<double, 2> inplace_cholesky_solve(lower_triangular_subview<double const> l,
                                                  n_array_subview<double, 2> b);

// (L L^T) x = b in place for a Cholesky factor L and one right-hand side,
// by plain loops of this layer's own rather than the library's kernels: L y
// = b column by column (each y_j subtracted down the column below it), then
// L^T x = y row by row from the last (each x_j a left-to-right sum over the
// rows below j). The rounding is that of these loops alone, the same
// whatever kernels the library picks for the processor.
n_array_view<double, 1> inplace_plain_cholesky_solve(lower_triangular_subview<double const> l,
                                                     n_array_view<double, 1> b);

// A X = B for the factored A (getrs with the factorization's operation).
n_array_subview<double, 2> inplace_left_solve(lu_factorization_view<double> lu, n_array_subview<double, 2> b);
n_array_subview<float, 2> inplace_left_solve(lu_factorization_view<float> lu, n_array_subview<float, 2> b);

// Minimum-norm least squares: singular values of A below rcond times the
// largest count as zero (gelsd). A failed solve, including an A or b with an
// infinite or NaN entry, gives an empty result.
//
// x (n) from A (m x n) and b (m), both left unchanged.
std::optional<n_array_view<double, 1>> inplace_solve_least_squares(n_array_view<double, 1> x,
                                                                   n_array_subview<double const, 2> a,
                                                                   n_array_view<double const, 1> b, double rcond);
std::optional<n_array_view<float, 1>> inplace_solve_least_squares(n_array_view<float, 1> x,
                                                                  n_array_subview<float const, 2> a,
                                                                  n_array_view<float const, 1> b, float rcond);
// X (n x k) from A (m x n) and B (m x k).
std::optional<n_array_subview<double, 2>> inplace_solve_least_squares(n_array_subview<double, 2> x,
                                                                      n_array_subview<double const, 2> a,
                                                                      n_array_subview<double const, 2> b,
                                                                      double rcond);
std::optional<n_array_subview<float, 2>> inplace_solve_least_squares(n_array_subview<float, 2> x,
                                                                     n_array_subview<float const, 2> a,
                                                                     n_array_subview<float const, 2> b, float rcond);
// In place for m >= n: x holds b (m entries) on entry and the solution in
// its first n entries afterwards (the returned view); A is destroyed.
std::optional<n_array_view<double, 1>> inplace_solve_least_squares(n_array_view<double, 1> x,
                                                                   n_array_subview<double, 2> a, double rcond);
std::optional<n_array_view<float, 1>> inplace_solve_least_squares(n_array_view<float, 1> x,
                                                                  n_array_subview<float, 2> a, float rcond);
// The same for k right-hand sides: X holds B (m x k) on entry, the solution
// in its first n rows afterwards.
std::optional<n_array_subview<double, 2>> inplace_solve_least_squares(n_array_subview<double, 2> x,
                                                                      n_array_subview<double, 2> a, double rcond);
std::optional<n_array_subview<float, 2>> inplace_solve_least_squares(n_array_subview<float, 2> x,
                                                                     n_array_subview<float, 2> a, float rcond);

} // namespace telka::lins
