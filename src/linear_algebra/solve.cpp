/*
 * Linear solves that overwrite their right-hand side, and least squares by LAPACK's gelsd. The
 * templates in the unnamed namespace hold the LU and least squares work once for double and float,
 * and the public overloads forward to them. Least squares comes in a form that copies A and B and
 * one that destroys A and solves within x; both refuse non-finite input first and report a
 * numerical failure as an empty optional, while wrong extents in place panic.
 */
#include "linear_algebra/solve.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "base/system/panic.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/lapack/lapack.hpp"
#include "math_backend/narrow_dimension.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::lins {

namespace {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::matrix_side_t;
using bast::uplo_t;

// The factors carry their own operation, so a solve with the transposed matrix uses the same
// factorization. B is overwritten by the solution and returned.
template <class T>
n_array_subview<T, 2> lu_solve(lu_factorization_view<T> lu, n_array_subview<T, 2> b) {
  mbklpk::getrs(lu.operation, b.rows(), b.columns(), lu.factors.data(), lu.factors.leading_dimension(),
                lu.pivots.data(), b.data(), b.leading_dimension());
  return b;
}

// gelsd on A (m x n, leading dimension lda, destroyed) and the right-hand
// sides (k columns, leading dimension ldb >= max(m, n)); the solution is in
// the first n rows. False when the library fails.
template <class T>
bool minimum_norm_solve(long m, long n, long k, T* a, long lda, T* b, long ldb, T rcond) {
  auto scope = make_scoped_allocator();
  // The library insists on returning the min(m, n) singular values and the rank; both are dropped
  // here. A rank below min(m, n) is no failure: singular values up to rcond times the largest
  // count as zero, and the solution of least norm is taken.
  n_array<T, 1> singular_values(std::min(m, n), &scope);
  std::int64_t rank = 0;
  std::int64_t info = mbklpk::gelsd(m, n, k, a, lda, b, ldb, singular_values.data(), rcond, rank);
  return info == 0;
}

// The copying form: A and B into scratch (the right-hand sides with room for
// the n rows of an underdetermined solution), the solve, the first n rows out.
template <class T>
bool least_squares_of_copies(n_array_subview<T, 2> x, n_array_subview<T const, 2> a, n_array_subview<T const, 2> b,
                             T rcond) {
  // This check comes before the copies, and x is written only after a successful solve, so a false
  // result leaves x as it was.
  if (!narpty::all_finite(a) || !narpty::all_finite(b)) return false;
  long m = a.rows();
  long n = a.columns();
  long k = b.columns();
  // The library reads m rows of right-hand side and writes n rows of solution in the same array.
  // For a 2 x 5 system the copy has 5 rows, 2 of them from b; for 5 x 2 it also has 5, and the
  // solution is the first 2.
  long ldb = mbk::leading_dimension(std::max(m, n));
  auto scope = make_scoped_allocator();
  n_array<T, 2> a_copy(shape<2>{m, n}, &scope);
  n_array<T, 2> b_copy(shape<2>{ldb, k}, &scope);
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < m; ++i) a_copy(i, j) = a(i, j);
  // Rows m to n - 1 are zero: the library returns at once without writing
  // them when there are no equations, whose minimum-norm solution is 0.
  for (long j = 0; j < k; ++j) {
    for (long i = 0; i < m; ++i) b_copy(i, j) = b(i, j);
    for (long i = m; i < ldb; ++i) b_copy(i, j) = T(0);
  }
  if (!minimum_norm_solve(m, n, k, a_copy.data(), mbk::leading_dimension(m), b_copy.data(), ldb, rcond)) return false;
  // Since b was copied before this point, x may share storage with it.
  for (long j = 0; j < k; ++j)
    for (long i = 0; i < n; ++i) x(i, j) = b_copy(i, j);
  return true;
}

// In place, the n rows of solution must fit where the m rows of right-hand side were: 5 x 3
// passes, 3 x 5 panics. The copying form has no such limit.
void require_overdetermined(long m, long n) {
  if (m < n) TELKA_PANIC(fmt::format("least squares in place needs rows >= columns, got {} x {}", m, n));
}

// Both vectors are seen as matrices of one column over the same storage, so the solution lands
// directly in the caller's x.
template <class T>
std::optional<n_array_view<T, 1>> vector_least_squares(n_array_view<T, 1> x, n_array_subview<T const, 2> a,
                                                       n_array_view<T const, 1> b, T rcond) {
  n_array_subview<T, 2> x_matrix(x.data(), {x.extent(0), 1}, {1, mbk::leading_dimension(x.extent(0))});
  n_array_subview<T const, 2> b_matrix(b.data(), {b.extent(0), 1}, {1, mbk::leading_dimension(b.extent(0))});
  if (!least_squares_of_copies<T>(x_matrix, a, b_matrix, rcond)) return std::nullopt;
  return x;
}

template <class T>
std::optional<n_array_subview<T, 2>> matrix_least_squares(n_array_subview<T, 2> x, n_array_subview<T const, 2> a,
                                                          n_array_subview<T const, 2> b, T rcond) {
  if (!least_squares_of_copies<T>(x, a, b, rcond)) return std::nullopt;
  return x;
}

// On entry the first m entries of x are the right-hand side, on return its first n are the
// solution, and the view returned covers just those. A non-finite input is refused before anything
// is changed; after a failure in the library, A and x may already be overwritten.
template <class T>
std::optional<n_array_view<T, 1>> vector_least_squares_in_place(n_array_view<T, 1> x, n_array_subview<T, 2> a,
                                                                T rcond) {
  long m = a.rows();
  long n = a.columns();
  require_overdetermined(m, n);
  if (!narpty::all_finite(a) || !narpty::all_finite(x.head(m))) return std::nullopt;
  // The leading dimension m is enough for the solution as well, because m >= n was required above.
  if (!minimum_norm_solve(m, n, 1, a.data(), a.leading_dimension(), x.data(), mbk::leading_dimension(m), rcond)) {
    return std::nullopt;
  }
  return x.head(n);
}

// As for a vector, with one right-hand side per column. x may have more than m rows: the rows past
// m are neither checked nor touched, since its own leading dimension steps over them.
template <class T>
std::optional<n_array_subview<T, 2>> matrix_least_squares_in_place(n_array_subview<T, 2> x, n_array_subview<T, 2> a,
                                                                   T rcond) {
  long m = a.rows();
  long n = a.columns();
  require_overdetermined(m, n);
  if (!narpty::all_finite(a) || !narpty::all_finite(x.block(0, 0, m, x.columns()))) return std::nullopt;
  if (!minimum_norm_solve(m, n, x.columns(), a.data(), a.leading_dimension(), x.data(), x.leading_dimension(),
                          rcond)) {
    return std::nullopt;
  }
  return x.block(0, 0, n, x.columns());
}

} // namespace

namespace detail {

// The order of L sets how many entries of b take part, so b needs at least that many.
n_array_view<double, 1> solve_packed_lower(n_array_view<double, 1> b, packed_lower_triangular_view<double const> l,
                                           matrix_operation_t op) {
  mbklpk::tptrs(uplo_t::lower, op, matrix_diagonal_fill_t::stored, l.order(), 1, l.data(), b.data(),
                mbk::leading_dimension(b.extent(0)));
  return b;
}
n_array_view<float, 1> solve_packed_lower(n_array_view<float, 1> b, packed_lower_triangular_view<float const> l,
                                          matrix_operation_t op) {
  mbklpk::tptrs(uplo_t::lower, op, matrix_diagonal_fill_t::stored, l.order(), 1, l.data(), b.data(),
                mbk::leading_dimension(b.extent(0)));
  return b;
}

// B := alpha op(T)^-1 B. The order of T is taken from B's rows, uplo names the triangle of T as it
// is stored, before op, and the other triangle is not read. BLAS makes no test for singularity, so
// the diagonal must be free of zeros.
n_array_subview<double, 2> solve_triangular(uplo_t uplo, matrix_operation_t op, n_array_subview<double const, 2> t,
                                            double alpha, n_array_subview<double, 2> b) {
  if (b.empty()) return b;
  mbkbls::trsm(matrix_side_t::left, uplo, op, matrix_diagonal_fill_t::stored, b.rows(), b.columns(), alpha, t.data(),
               t.leading_dimension(), b.data(), b.leading_dimension());
  return b;
}
n_array_subview<float, 2> solve_triangular(uplo_t uplo, matrix_operation_t op, n_array_subview<float const, 2> t,
                                           float alpha, n_array_subview<float, 2> b) {
  if (b.empty()) return b;
  mbkbls::trsm(matrix_side_t::left, uplo, op, matrix_diagonal_fill_t::stored, b.rows(), b.columns(), alpha, t.data(),
               t.leading_dimension(), b.data(), b.leading_dimension());
  return b;
}

} // namespace detail

// Dropping the structure from the view's type loses nothing, since uplo_t::lower tells the library
// which triangle counts.
n_array_subview<double, 2> inplace_left_solve(lower_triangular_subview<double const> l, double alpha,
                                              n_array_subview<double, 2> b) {
  return detail::solve_triangular(uplo_t::lower, matrix_operation_t::none, l.as<narb::general_structure>(), alpha, b);
}
n_array_subview<float, 2> inplace_left_solve(lower_triangular_subview<float const> l, float alpha,
                                             n_array_subview<float, 2> b) {
  return detail::solve_triangular(uplo_t::lower, matrix_operation_t::none, l.as<narb::general_structure>(), alpha, b);
}

// Solves L L^T X = B in two steps whose order matters: L Y = B first, then L^T X = Y, both within
// b. For L = 2 and B = 12 the steps give 6 and then 3.
n_array_subview<double, 2> inplace_cholesky_solve(lower_triangular_subview<double const> l,
                                                  n_array_subview<double, 2> b) {
  inplace_left_solve(l, 1.0, b);
  return inplace_left_solve(linb::transpose(l), 1.0, b);
}

// The same two solves for one vector in plain loops, so that the order of the operations is the
// one written here. With the columns (2, 1) and (0, 3) of L and b = (8, 22), the forward pass
// gives (4, 6) and the backward pass (1, 2).
n_array_view<double, 1> inplace_plain_cholesky_solve(lower_triangular_subview<double const> l,
                                                     n_array_view<double, 1> b) {
  long n = l.rows();
  if (b.extent(0) != n) TELKA_PANIC("Cholesky solve extents");
  long ld = l.leading_dimension();
  double const* f = l.data();
  double* x = b.data();
  // Forward by columns: once x[j] is final, its multiple of column j leaves the entries below.
  for (long j = 0; j < n; ++j) {
    x[j] /= f[j + j * ld];
    double xj = x[j];
    for (long i = j + 1; i < n; ++i) x[i] -= f[i + j * ld] * xj;
  }
  // Backward by dot products: row j of L^T is column j of L, so this pass also runs down
  // contiguous columns. It goes from the last entry up because each one needs the final values
  // after it.
  for (long j = n - 1; j >= 0; --j) {
    double sum = x[j];
    for (long i = j + 1; i < n; ++i) sum -= f[i + j * ld] * x[i];
    x[j] = sum / f[j + j * ld];
  }
  return b;
}

n_array_subview<double, 2> inplace_left_solve(lu_factorization_view<double> lu, n_array_subview<double, 2> b) {
  return lu_solve(lu, b);
}
n_array_subview<float, 2> inplace_left_solve(lu_factorization_view<float> lu, n_array_subview<float, 2> b) {
  return lu_solve(lu, b);
}

// Here x takes as many entries as a has columns and b as many as it has rows; a and b are left
// intact.
std::optional<n_array_view<double, 1>> inplace_solve_least_squares(n_array_view<double, 1> x,
                                                                   n_array_subview<double const, 2> a,
                                                                   n_array_view<double const, 1> b, double rcond) {
  return vector_least_squares(x, a, b, rcond);
}
std::optional<n_array_view<float, 1>> inplace_solve_least_squares(n_array_view<float, 1> x,
                                                                  n_array_subview<float const, 2> a,
                                                                  n_array_view<float const, 1> b, float rcond) {
  return vector_least_squares(x, a, b, rcond);
}
std::optional<n_array_subview<double, 2>> inplace_solve_least_squares(n_array_subview<double, 2> x,
                                                                      n_array_subview<double const, 2> a,
                                                                      n_array_subview<double const, 2> b,
                                                                      double rcond) {
  return matrix_least_squares(x, a, b, rcond);
}
std::optional<n_array_subview<float, 2>> inplace_solve_least_squares(n_array_subview<float, 2> x,
                                                                     n_array_subview<float const, 2> a,
                                                                     n_array_subview<float const, 2> b, float rcond) {
  return matrix_least_squares(x, a, b, rcond);
}
// Without a separate b, x brings the right-hand side and a is destroyed. Use the view returned,
// which may be shorter than x: for a 5 x 3 system it has 3 entries.
std::optional<n_array_view<double, 1>> inplace_solve_least_squares(n_array_view<double, 1> x,
                                                                   n_array_subview<double, 2> a, double rcond) {
  return vector_least_squares_in_place(x, a, rcond);
}
std::optional<n_array_view<float, 1>> inplace_solve_least_squares(n_array_view<float, 1> x,
                                                                  n_array_subview<float, 2> a, float rcond) {
  return vector_least_squares_in_place(x, a, rcond);
}
// Each column of x is solved for separately against the same a, and the result is the leading
// block of x with as many rows as a has columns.
std::optional<n_array_subview<double, 2>> inplace_solve_least_squares(n_array_subview<double, 2> x,
                                                                      n_array_subview<double, 2> a, double rcond) {
  return matrix_least_squares_in_place(x, a, rcond);
}
std::optional<n_array_subview<float, 2>> inplace_solve_least_squares(n_array_subview<float, 2> x,
                                                                     n_array_subview<float, 2> a, float rcond) {
  return matrix_least_squares_in_place(x, a, rcond);
}

} // namespace telka::lins
