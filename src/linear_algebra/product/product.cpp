/*
 * Turns structured matrix products into single calls, or short pairs of calls, to the BLAS
 * wrappers, the packed kernels and the sparse library. The public functions and the detail
 * functions behind the header's templates take views, read the extents from them, and pass raw
 * pointers with leading dimensions or strides. Symmetric operands and results in full storage live
 * in their lower triangle, except in the U^T U product, which fills both. Where a product needs an
 * intermediate matrix, it is formed first in scoped scratch and then multiplied into the
 * destination. The Taylor functions at the end build on the symmetric matrix-vector product.
 */
#include "linear_algebra/product/product.hpp"

#include <algorithm>

#include "math_backend/blas/blas.hpp"
#include "math_backend/custom/packed_symmetric_kernels.hpp"
#include "math_backend/narrow_dimension.hpp"
#include "math_backend/sparse/sparse_matrix_operation.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::linp {

namespace {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::matrix_side_t;
using bast::uplo_t;

constexpr auto none = matrix_operation_t::none;
constexpr auto transpose = matrix_operation_t::transpose;

// The matrix routines get a pointer and this number but no row stride, so the rows of a column
// must be adjacent in a view handed to them. Only the vector arguments carry a stride.
template <class V>
long ld(V const& v) {
  return v.leading_dimension();
}

// The storage belongs to the scope and ends with it. Callers must not read it before writing: they
// fill it through a product with beta 0 or by assigning whole columns.
double* take_matrix(scoped_allocator& scope, long rows, long columns) {
  return scope.allocate_array<double>(static_cast<std::size_t>(rows * columns));
}

// beta times an element that a product with an empty inner dimension leaves:
// 0 when beta is 0, as the library does not read C then.
double scaled(double beta, double c) { return beta == 0.0 ? 0.0 : beta * c; }

// C = beta C, the result of a product without terms.
void scale(n_array_subview<double, 2> c, double beta) {
  for (long j = 0; j < c.columns(); ++j)
    for (long i = 0; i < c.rows(); ++i) c(i, j) = scaled(beta, c(i, j));
}
void scale(n_array_subview<double, 1> y, double beta) {
  for (long i = 0; i < y.size(); ++i) y(i) = scaled(beta, y(i));
}
// The lower triangle of C = beta C.
void scale_lower(symmetric_subview<double> c, double beta) {
  // Starting at i = j leaves the strict upper triangle alone; for order 3 this touches 6 of the 9
  // elements.
  for (long j = 0; j < c.columns(); ++j)
    for (long i = j; i < c.rows(); ++i) c(i, j) = scaled(beta, c(i, j));
}

} // namespace

namespace detail {

n_array_subview<double, 2> general_product(matrix_operation_t op_a, matrix_operation_t op_b,
                                           n_array_subview<double, 2> c, double alpha,
                                           n_array_subview<double const, 2> a, n_array_subview<double const, 2> b,
                                           double beta) {
  // The inner dimension is the extent of A that is summed over, so it depends on op_a: a stored 4
  // x 2 A used transposed gives k = 4 and needs a C with 2 rows.
  long k = op_a == none ? a.columns() : a.rows();
  if (c.empty()) return c;
  if (k == 0) {
    scale(c, beta);
    return c;
  }
  // The outer extents come from C and the inner one from A. B contributes just its pointer and
  // leading dimension, so the caller must make sure that op(B) is k x c.columns().
  mbkbls::gemm(op_a, op_b, c.rows(), c.columns(), k, alpha, a.data(), ld(a), b.data(), ld(b), beta, c.data(), ld(c));
  return c;
}

// gemmt computes the lower triangle and drops the rest, so C stands for the whole result only if
// op(A) op(B) is symmetric in exact arithmetic, as when one factor is the other times a symmetric
// matrix.
symmetric_subview<double> lower_product(matrix_operation_t op_a, matrix_operation_t op_b, symmetric_subview<double> c,
                                        double alpha, n_array_subview<double const, 2> a,
                                        n_array_subview<double const, 2> b, double beta) {
  long k = op_a == none ? a.columns() : a.rows();
  if (c.empty()) return c;
  if (k == 0) {
    scale_lower(c, beta);
    return c;
  }
  mbkbls::gemmt(uplo_t::lower, op_a, op_b, c.rows(), k, alpha, a.data(), ld(a), b.data(), ld(b), beta, c.data(),
                ld(c));
  return c;
}

// L arrives as a general view, but trmm reads just its lower triangle, and its order must be
// b.rows(). B is both input and output, so there is no beta, and L must not share storage with B.
n_array_subview<double, 2> triangular_left_product(matrix_operation_t op, n_array_subview<double const, 2> l,
                                                   double alpha, n_array_subview<double, 2> b) {
  if (b.empty()) return b;
  mbkbls::trmm(matrix_side_t::left, uplo_t::lower, op, matrix_diagonal_fill_t::stored, b.rows(), b.columns(), alpha,
               l.data(), ld(l), b.data(), ld(b));
  return b;
}

// B is passed as stored, not transposed: A is m x k, B is n x k and C is m x n.
n_array_subview<double, 2> product_with_transpose(n_array_subview<double, 2> c, double alpha,
                                                  n_array_subview<double const, 2> a,
                                                  n_array_subview<double const, 2> b, double beta) {
  return general_product(none, transpose, c, alpha, a, b, beta);
}

// The sum runs over the rows of A and y has one entry per column. A 0 x 3 A therefore still leaves
// three entries of y to scale, which is why rows, not columns, are tested here.
n_array_subview<double, 1> transposed_product(n_array_subview<double, 1> y, double alpha,
                                              n_array_subview<double const, 2> a, n_array_subview<double const, 1> x,
                                              double beta) {
  if (y.empty()) return y;
  if (a.rows() == 0) {
    scale(y, beta);
    return y;
  }
  mbkbls::gemv(transpose, a.rows(), a.columns(), alpha, a.data(), ld(a), x.data(), x.stride(0), beta, y.data(),
               y.stride(0));
  return y;
}

// b_strict is a bare pointer because an implied diagonal is not in the array: at order 3 it then
// holds 3 numbers while a holds 6. fill must describe that layout, or the kernel would step
// through the array wrongly.
n_array_subview<double, 2> implied_diagonal_product(n_array_subview<double, 2> c, double alpha,
                                                    packed_symmetric_view<double const> a, double const* b_strict,
                                                    matrix_diagonal_fill_t fill, double beta) {
  mbkcst::inplace_pdx_symmetric2_product(c.data(), ld(c), a.order(), alpha, a.data(), b_strict, fill, beta);
  return c;
}

packed_symmetric_view<double> symmetric2_rank_update(packed_symmetric_view<double> c, double alpha,
                                                     packed_symmetric_view<double const> a,
                                                     n_array_subview<double const, 2> x, double beta) {
  mbkcst::pdx_symmetric2_rank_update(c.data(), c.order(), alpha, a.data(), x.data(), ld(x), beta);
  return c;
}

packed_symmetric_view<double> transposed_rank_update(packed_symmetric_view<double> c, double alpha,
                                                     n_array_subview<double const, 2> x, double beta) {
  long n = c.order();
  auto scope = make_scoped_allocator();
  // syrk writes full column storage, which a packed C does not have, so the result goes through an
  // n x n square: 9 doubles at n = 3 for 6 packed ones.
  double* s = take_matrix(scope, n, n);
  // beta stays out of this call, since the scratch holds nothing to keep; it is applied once, when
  // the triangle is packed into C.
  mbkbls::syrk(uplo_t::lower, transpose, n, x.rows(), alpha, x.data(), ld(x), 0.0, s, mbk::leading_dimension(n));
  mbkcst::lower_triangular_pack(c.data(), n, s, mbk::leading_dimension(n), beta);
  return c;
}

symmetric_subview<double> transposed_rank_update(symmetric_subview<double> c, double alpha,
                                                 n_array_subview<double const, 2> x, double beta) {
  mbkbls::syrk(uplo_t::lower, transpose, c.rows(), x.rows(), alpha, x.data(), ld(x), beta, c.data(), ld(c));
  return c;
}

// T = A B (k x m) into scratch, then C = alpha B^T T + beta C.
symmetric_subview<double> transposed_triple_product(double alpha, n_array_subview<double const, 2> b,
                                                    symmetric_subview<double const> a, double beta,
                                                    symmetric_subview<double> c) {
  long k = b.rows();
  long m = b.columns();
  auto scope = make_scoped_allocator();
  double* t = take_matrix(scope, k, m);
  long ldt = mbk::leading_dimension(k);
  // alpha is held back to the second call so that it enters once. With 1 x 1 operands b = 2, a = 3
  // and alpha = 1, t = 6 and C gains 12.
  mbkbls::symm(matrix_side_t::left, uplo_t::lower, k, m, 1.0, a.data(), ld(a), b.data(), ld(b), 0.0, t, ldt);
  // Since A is symmetric, B^T A B is too, so the lower triangle is enough. B is read again here,
  // so C must not overlap it.
  mbkbls::gemmt(uplo_t::lower, transpose, none, m, k, alpha, b.data(), ld(b), t, ldt, beta, c.data(), ld(c));
  return c;
}

// The returned view points into the caller's scope and must not be used after that scope ends.
n_array_view<double, 2> allocated_product_with_transpose(scoped_allocator& scope, double alpha,
                                                         n_array_subview<double const, 2> a,
                                                         n_array_subview<double const, 2> b) {
  n_array_view<double, 2> c(take_matrix(scope, a.rows(), b.rows()), a.rows(), b.rows());
  product_with_transpose(c, alpha, a, b, 0.0);
  return c;
}

} // namespace detail

n_array_subview<double, 2> inplace_product(n_array_subview<double, 2> c, double alpha,
                                           n_array_subview<double const, 2> a, n_array_subview<double const, 2> b,
                                           double beta) {
  return detail::general_product(none, none, c, alpha, a, b, beta);
}

n_array_subview<double, 2> inplace_product(n_array_subview<double, 2> c, double alpha,
                                           sparse_matrix<double, narb::general_structure> const& a,
                                           n_array_subview<double const, 2> b, double beta) {
  if (c.empty()) return c;
  if (a.handle().handle() == nullptr) {
    scale(c, beta);
    return c;
  }
  // One column count serves both B and C, so b.columns() must equal c.columns().
  mbksp::sparse_multiply_matrix_matrix(none, alpha, a.handle(), bast::sparse_matrix_type_t::general, uplo_t::lower,
                                       matrix_diagonal_fill_t::stored, b.data(), b.columns(), ld(b), beta, c.data(),
                                       ld(c));
  return c;
}

n_array_subview<double, 1> inplace_product(n_array_subview<double, 1> y, double alpha,
                                           n_array_subview<double const, 2> a, n_array_subview<double const, 1> x,
                                           double beta) {
  if (y.empty()) return y;
  // Here the sum runs over the columns of A: a 3 x 0 A leaves three entries of y to scale.
  if (a.columns() == 0) {
    scale(y, beta);
    return y;
  }
  mbkbls::gemv(none, a.rows(), a.columns(), alpha, a.data(), ld(a), x.data(), x.stride(0), beta, y.data(),
               y.stride(0));
  return y;
}

// No test for an empty inner dimension is needed: A is square of order c.rows(), so a non-empty C
// implies a non-empty sum. The vector form below relies on the same fact.
n_array_subview<double, 2> inplace_product(n_array_subview<double, 2> c, double alpha,
                                           symmetric_subview<double const> a, n_array_subview<double const, 2> b,
                                           double beta) {
  if (c.empty()) return c;
  mbkbls::symm(matrix_side_t::left, uplo_t::lower, c.rows(), c.columns(), alpha, a.data(), ld(a), b.data(), ld(b),
               beta, c.data(), ld(c));
  return c;
}

n_array_subview<double, 1> inplace_product(n_array_subview<double, 1> y, double alpha,
                                           symmetric_subview<double const> a, n_array_subview<double const, 1> x,
                                           double beta) {
  if (y.empty()) return y;
  mbkbls::symv(uplo_t::lower, y.size(), alpha, a.data(), ld(a), x.data(), x.stride(0), beta, y.data(), y.stride(0));
  return y;
}

// The view is recast as general so that the plain and transposed forms share one function; the
// flag passed to trmm keeps the triangular meaning.
n_array_subview<double, 2> inplace_left_product(lower_triangular_subview<double const> l, double alpha,
                                                n_array_subview<double, 2> b) {
  return detail::triangular_left_product(none, l.as<narb::general_structure>(), alpha, b);
}

// C is general because a product of symmetric matrices need not be symmetric: diag(1, 2) times the
// 2 x 2 exchange matrix has 1 above the diagonal and 2 below.
n_array_subview<double, 2> inplace_product(n_array_subview<double, 2> c, double alpha,
                                           packed_symmetric_view<double const> a,
                                           packed_symmetric_view<double const> b, double beta) {
  mbkcst::inplace_pdx_symmetric2_product(c.data(), ld(c), a.order(), alpha, a.data(), b.data(),
                                         matrix_diagonal_fill_t::stored, beta);
  return c;
}

// A A is symmetric when A is, so the packed triangle loses nothing.
packed_symmetric_view<double> inplace_square(packed_symmetric_view<double> c, double alpha,
                                             packed_symmetric_view<double const> a, double beta) {
  mbkcst::pdx_symmetric_square(c.data(), c.order(), alpha, a.data(), beta);
  return c;
}

// The part of A B above the diagonal is discarded, so C represents A B fully only when A and B
// commute. For diag(1, 2) and the 2 x 2 exchange matrix, the 2 is kept and the 1 is lost.
packed_symmetric_view<double> inplace_symmetric_rank_update(packed_symmetric_view<double> c, double alpha,
                                                            packed_symmetric_view<double const> a,
                                                            packed_symmetric_view<double const> b, double beta) {
  mbkcst::pdx_symmetric3_rank_update(c.data(), c.order(), alpha, a.data(), b.data(), beta);
  return c;
}

// Adding the transposed term makes the update symmetric for a B of any structure, so unlike the
// rank update above, no half of the result is dropped.
packed_symmetric_view<double> inplace_symmetric_rank2_update(packed_symmetric_view<double> c, double alpha,
                                                             packed_symmetric_view<double const> a,
                                                             n_array_subview<double const, 2> b, double beta) {
  mbkcst::pdx_symmetric2_rank2_update(c.data(), c.order(), alpha, a.data(), b.data(), ld(b), beta);
  return c;
}

// B A is the transpose of A B here, so the sum is symmetric: diag(1, 2) and the exchange matrix
// give 3 in both off-diagonal places.
packed_symmetric_view<double> inplace_symmetric_rank2_update(packed_symmetric_view<double> c, double alpha,
                                                             packed_symmetric_view<double const> a,
                                                             packed_symmetric_view<double const> b, double beta) {
  mbkcst::pdx_symmetric3_rank2_update(c.data(), c.order(), alpha, a.data(), b.data(), beta);
  return c;
}

symmetric_subview<double> inplace_symmetric_rank_update(symmetric_subview<double> c, double alpha,
                                                        n_array_subview<double const, 2> a, double beta) {
  mbkbls::syrk(uplo_t::lower, none, c.rows(), a.columns(), alpha, a.data(), ld(a), beta, c.data(), ld(c));
  return c;
}

// P = B diag(d) (column i of B times d_i) into scratch, then C = alpha B P^T
// + beta C.
symmetric_subview<double> inplace_symmetric_rank_update(symmetric_subview<double> c, double alpha,
                                                        n_array_subview<double const, 1> d,
                                                        n_array_subview<double const, 2> b, double beta) {
  long n = b.rows();
  long k = b.columns();
  auto scope = make_scoped_allocator();
  n_array_view<double, 2> p(take_matrix(scope, n, k), n, k);
  // Weighting one factor by d, rather than both by its square root, admits negative d_i: b = (1,
  // 2) with d = (3, -1) gives p = (3, -2) and b p^T = -1.
  for (long i = 0; i < k; ++i) p.column(i).assign(b.column(i) * d(i));
  mbkbls::gemmt(uplo_t::lower, none, transpose, n, k, alpha, b.data(), ld(b), p.data(), p.leading_dimension(), beta,
                c.data(), ld(c));
  return c;
}

// T = B A (m x k) into scratch, then C = alpha T B^T + beta C.
symmetric_subview<double> inplace_symmetric_triple_product(double alpha, n_array_subview<double const, 2> b,
                                                           symmetric_subview<double const> a, double beta,
                                                           symmetric_subview<double> c) {
  long m = b.rows();
  long k = b.columns();
  auto scope = make_scoped_allocator();
  double* t = take_matrix(scope, m, k);
  long ldt = mbk::leading_dimension(m);
  // A stands on the right, so its order must be k, the column count of B. As in the transposed
  // form, alpha waits for the second call.
  mbkbls::symm(matrix_side_t::right, uplo_t::lower, m, k, 1.0, a.data(), ld(a), b.data(), ld(b), 0.0, t, ldt);
  mbkbls::gemmt(uplo_t::lower, none, transpose, m, k, alpha, t, ldt, b.data(), ld(b), beta, c.data(), ld(c));
  return c;
}

// Column i of C: the leading block of U transposed times column i of U gives
// C(0..i, i) (trmv), the rows above times it give C(i+1.., i) (gemv).
symmetric_subview<double> inplace_cholesky_product(symmetric_subview<double> c,
                                                   n_array_subview<double const, 2, linb::upper_triangular_structure> u) {
  // C must not share storage with U: writing column i of C would destroy entries of U that later
  // columns still read. For U with rows (2, 1) and (0, 3), column 0 becomes (4, 2) and column 1
  // becomes (2, 10).
  long n = u.rows();
  long ldu = u.leading_dimension();
  for (long i = 0; i < n; ++i) {
    double* column = c.data() + i * c.stride(1);
    double const* u_column = u.data() + i * u.stride(1);
    // trmv works in place, so the column of U is copied into C first. Entries below row i are zero
    // in U and are not needed.
    for (long r = 0; r <= i; ++r) column[r * c.stride(0)] = u_column[r * u.stride(0)];
    mbkbls::trmv(uplo_t::upper, transpose, matrix_diagonal_fill_t::stored, i + 1, u.data(), ldu, column,
                 c.stride(0));
    // The last column has no columns of U to its right, so nothing is left to fill below its
    // diagonal. In the other columns beta 0 keeps the old contents of C out of the result.
    if (i < n - 1) {
      mbkbls::gemv(transpose, i + 1, n - 1 - i, 1.0, u.data() + (i + 1) * u.stride(1), ldu, u_column, u.stride(0),
                   0.0, column + (i + 1) * c.stride(0), c.stride(0));
    }
  }
  return c;
}

// The result lives in the caller's scope, and beta 0 makes the fresh storage's contents
// irrelevant.
n_array_view<double, 1> product(scoped_allocator& scope, double alpha, symmetric_subview<double const> a,
                                n_array_subview<double const, 1> v) {
  long n = a.rows();
  n_array_view<double, 1> y(take_matrix(scope, n, 1), n);
  inplace_product(y, alpha, a, v, 0.0);
  return y;
}

n_array_view<double, 2> product(scoped_allocator& scope, double alpha, symmetric_subview<double const> a,
                                n_array_subview<double const, 2> b) {
  n_array_view<double, 2> c(take_matrix(scope, a.rows(), b.columns()), a.rows(), b.columns());
  inplace_product(c, alpha, a, b, 0.0);
  return c;
}

namespace {

// H p into scratch from the caller's scope.
n_array_view<double, 1> symmetric_times(scoped_allocator& scope, symmetric_subview<double const> h,
                                        n_array_view<double const, 1> p) {
  return product(scope, 1.0, h, p);
}

} // namespace

// The factor 0.5 is applied only here; the other two functions return p^T H p unhalved. For g = 1,
// H = 2, p = 3 the terms are 3 and 18, and the value is 12. The function value at the expansion
// point is not included.
double taylor_evaluate(n_array_view<double const, 1> g, symmetric_subview<double const> h,
                       n_array_view<double const, 1> p) {
  double t1 = 0.0;
  double t2 = 0.0;
  compute_taylor_terms12(t1, t2, g, h, p);
  return t1 + 0.5 * t2;
}

double compute_taylor_term2(symmetric_subview<double const> h, n_array_view<double const, 1> p) {
  // The scratch for H p is needed only until the dot product has been reduced to a number, so a
  // local scope is enough.
  auto scope = make_scoped_allocator();
  return lino::dot(p, symmetric_times(scope, h, p));
}

// One H p serves the quadratic term, and g enters only the linear one. Both outputs are
// overwritten, not accumulated.
void compute_taylor_terms12(double& t1, double& t2, n_array_view<double const, 1> g,
                            symmetric_subview<double const> h, n_array_view<double const, 1> p) {
  auto scope = make_scoped_allocator();
  auto hp = symmetric_times(scope, h, p);
  t1 = lino::dot(g, p);
  t2 = lino::dot(p, hp);
}

} // namespace telka::linp
