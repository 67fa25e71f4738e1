#pragma once

#include <type_traits>

#include "base/memory/scoped_allocator.hpp"
#include "linear_algebra/type/transpose_operand.hpp"
#include "n_array/type/n_array_view.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "n_array/type/sparse_matrix.hpp"

// Matrix products that respect the structure of their operands, each mapped
// to one BLAS routine or packed kernel: general operands to gemm or gemv, a
// symmetric left operand (lower triangle) to symm or symv, a symmetric result
// to gemmt, syrk or syr2k on its lower triangle. Transposed operands are
// transpose expressions of stored matrices and become the library's
// transpose flag. The in-place forms return their destination; the
// allocating forms take the result from the caller's scope with beta 0.
// Empty extents are handled here, not by the library: an empty destination
// is left alone, and a product with an empty inner dimension (or an operand
// without entries) leaves beta C, which is 0 when beta is 0 whatever C held.
namespace telka::linp {

template <class T>
using symmetric_subview = n_array_subview<T, 2, linb::symmetric_structure>;
template <class T>
using packed_symmetric_view = lint::p_matrix_view<T, linb::symmetric_structure>;
template <class T>
using lower_triangular_subview = n_array_subview<T, 2, linb::lower_triangular_structure>;

namespace detail {
n_array_subview<double, 2> general_product(bast::matrix_operation_t op_a, bast::matrix_operation_t op_b,
                                           n_array_subview<double, 2> c, double alpha,
                                           n_array_subview<double const, 2> a, n_array_subview<double const, 2> b,
                                           double beta);
symmetric_subview<double> lower_product(bast::matrix_operation_t op_a, bast::matrix_operation_t op_b,
                                        symmetric_subview<double> c, double alpha, n_array_subview<double const, 2> a,
                                        n_array_subview<double const, 2> b, double beta);
n_array_subview<double, 2> triangular_left_product(bast::matrix_operation_t op, n_array_subview<double const, 2> l,
                                                   double alpha, n_array_subview<double, 2> b);
n_array_subview<double, 2> product_with_transpose(n_array_subview<double, 2> c, double alpha,
                                                  n_array_subview<double const, 2> a,
                                                  n_array_subview<double const, 2> b, double beta);
n_array_subview<double, 1> transposed_product(n_array_subview<double, 1> y, double alpha,
                                              n_array_subview<double const, 2> a, n_array_subview<double const, 1> x,
                                              double beta);
packed_symmetric_view<double> symmetric2_rank_update(packed_symmetric_view<double> c, double alpha,
                                                     packed_symmetric_view<double const> a,
                                                     n_array_subview<double const, 2> x, double beta);
packed_symmetric_view<double> transposed_rank_update(packed_symmetric_view<double> c, double alpha,
                                                     n_array_subview<double const, 2> x, double beta);
symmetric_subview<double> transposed_rank_update(symmetric_subview<double> c, double alpha,
                                                 n_array_subview<double const, 2> x, double beta);
symmetric_subview<double> transposed_triple_product(double alpha, n_array_subview<double const, 2> b,
                                                    symmetric_subview<double const> a, double beta,
                                                    symmetric_subview<double> c);
n_array_subview<double, 2> implied_diagonal_product(n_array_subview<double, 2> c, double alpha,
                                                    packed_symmetric_view<double const> a, double const* b_strict,
                                                    bast::matrix_diagonal_fill_t fill, double beta);
n_array_view<double, 2> allocated_product_with_transpose(scoped_allocator& scope, double alpha,
                                                         n_array_subview<double const, 2> a,
                                                         n_array_subview<double const, 2> b);
} // namespace detail

// C = alpha A B + beta C (gemm).
n_array_subview<double, 2> inplace_product(n_array_subview<double, 2> c, double alpha,
                                           n_array_subview<double const, 2> a, n_array_subview<double const, 2> b,
                                           double beta);

// C = alpha A B^T + beta C (gemm none, transpose).
template <class X>
  requires linb::transpose_of_stored<X, narb::general_structure, double>
n_array_subview<double, 2> inplace_product(n_array_subview<double, 2> c, double alpha,
                                           n_array_subview<double const, 2> a, X const& bt, double beta) {
  return detail::product_with_transpose(c, alpha, a, linb::stored_operand(bt), beta);
}

// C = alpha A^T B + beta C (gemm transpose, none).
template <class X>
  requires linb::transpose_of_stored<X, narb::general_structure, double>
n_array_subview<double, 2> inplace_product(n_array_subview<double, 2> c, double alpha, X const& at,
                                           n_array_subview<double const, 2> b, double beta) {
  return detail::general_product(bast::matrix_operation_t::transpose, bast::matrix_operation_t::none, c, alpha,
                                 linb::stored_operand(at), b, beta);
}

// C = alpha A^T B^T + beta C (gemm transpose, transpose).
template <class X, class Y>
  requires linb::transpose_of_stored<X, narb::general_structure, double> &&
           linb::transpose_of_stored<Y, narb::general_structure, double>
n_array_subview<double, 2> inplace_product(n_array_subview<double, 2> c, double alpha, X const& at, Y const& bt,
                                           double beta) {
  return detail::general_product(bast::matrix_operation_t::transpose, bast::matrix_operation_t::transpose, c, alpha,
                                 linb::stored_operand(at), linb::stored_operand(bt), beta);
}

// C = alpha A B + beta C for a compressed-row A (the sparse library's
// product); an A without entries has no library handle and contributes 0.
n_array_subview<double, 2> inplace_product(n_array_subview<double, 2> c, double alpha,
                                           sparse_matrix<double, narb::general_structure> const& a,
                                           n_array_subview<double const, 2> b, double beta);

// The lower triangle of C = alpha A B^T + beta C (gemmt none, transpose);
// the upper triangle is not touched.
template <class X>
  requires linb::transpose_of_stored<X, narb::general_structure, double>
symmetric_subview<double> inplace_product(symmetric_subview<double> c, double alpha,
                                          n_array_subview<double const, 2> a, X const& bt, double beta) {
  return detail::lower_product(bast::matrix_operation_t::none, bast::matrix_operation_t::transpose, c, alpha, a,
                               linb::stored_operand(bt), beta);
}

// The lower triangle of C = alpha A^T B + beta C (gemmt transpose, none).
template <class X>
  requires linb::transpose_of_stored<X, narb::general_structure, double>
symmetric_subview<double> inplace_product(symmetric_subview<double> c, double alpha, X const& at,
                                          n_array_subview<double const, 2> b, double beta) {
  return detail::lower_product(bast::matrix_operation_t::transpose, bast::matrix_operation_t::none, c, alpha,
                               linb::stored_operand(at), b, beta);
}

// y = alpha A x + beta y (gemv, x and y strided).
n_array_subview<double, 1> inplace_product(n_array_subview<double, 1> y, double alpha,
                                           n_array_subview<double const, 2> a, n_array_subview<double const, 1> x,
                                           double beta);

// y = alpha A^T x + beta y (gemv transposed).
template <class X>
  requires linb::transpose_of_stored<X, narb::general_structure, double>
n_array_subview<double, 1> inplace_product(n_array_subview<double, 1> y, double alpha, X const& at,
                                           n_array_subview<double const, 1> x, double beta) {
  return detail::transposed_product(y, alpha, linb::stored_operand(at), x, beta);
}

// C = alpha A B + beta C for a symmetric A (symm, left, lower).
n_array_subview<double, 2> inplace_product(n_array_subview<double, 2> c, double alpha,
                                           symmetric_subview<double const> a, n_array_subview<double const, 2> b,
                                           double beta);

// y = alpha A x + beta y for a symmetric A (symv, lower; x and y strided).
n_array_subview<double, 1> inplace_product(n_array_subview<double, 1> y, double alpha,
                                           symmetric_subview<double const> a, n_array_subview<double const, 1> x,
                                           double beta);

// B = alpha L B in place for a lower-triangular L (trmm, left, lower).
n_array_subview<double, 2> inplace_left_product(lower_triangular_subview<double const> l, double alpha,
                                                n_array_subview<double, 2> b);

// B = alpha L^T B in place for the transpose of a stored lower-triangular L.
template <class X>
  requires linb::transpose_of_stored<X, linb::lower_triangular_structure, double>
n_array_subview<double, 2> inplace_left_product(X const& lt, double alpha, n_array_subview<double, 2> b) {
  return detail::triangular_left_product(bast::matrix_operation_t::transpose,
                                         linb::stored_operand(lt).template as<narb::general_structure>(), alpha, b);
}

// Packed operands (lower triangles packed by columns).
//
// C = alpha A B + beta C into a general n x n C for packed symmetric A and B;
// B's diagonal stored, or implied (unit or zero) with its strict lower
// triangle stored.
n_array_subview<double, 2> inplace_product(n_array_subview<double, 2> c, double alpha,
                                           packed_symmetric_view<double const> a,
                                           packed_symmetric_view<double const> b, double beta);
template <class U, bast::matrix_diagonal_fill_t fill>
  requires std::is_same_v<std::remove_const_t<U>, double>
n_array_subview<double, 2> inplace_product(n_array_subview<double, 2> c, double alpha,
                                           packed_symmetric_view<double const> a,
                                           lint::pdx_matrix_view<U, linb::dx_symmetric_structure<fill>> b,
                                           double beta) {
  return detail::implied_diagonal_product(c, alpha, a, b.data(), fill, beta);
}

// C = beta C + alpha A A.
packed_symmetric_view<double> inplace_square(packed_symmetric_view<double> c, double alpha,
                                             packed_symmetric_view<double const> a, double beta);

// C = beta C + the lower triangle of alpha A B.
packed_symmetric_view<double> inplace_symmetric_rank_update(packed_symmetric_view<double> c, double alpha,
                                                            packed_symmetric_view<double const> a,
                                                            packed_symmetric_view<double const> b, double beta);

// C = beta C + the lower triangle of alpha A X^T (X n x n, stored).
template <class X>
  requires linb::transpose_of_stored<X, narb::general_structure, double>
packed_symmetric_view<double> inplace_symmetric_rank_update(packed_symmetric_view<double> c, double alpha,
                                                            packed_symmetric_view<double const> a, X const& xt,
                                                            double beta) {
  return detail::symmetric2_rank_update(c, alpha, a, linb::stored_operand(xt), beta);
}

// C = beta C + alpha X^T X (X k x n, stored): syrk into scratch, then packed.
template <class X>
  requires linb::transpose_of_stored<X, narb::general_structure, double>
packed_symmetric_view<double> inplace_symmetric_rank_update(packed_symmetric_view<double> c, double alpha,
                                                            X const& xt, double beta) {
  return detail::transposed_rank_update(c, alpha, linb::stored_operand(xt), beta);
}

// C = beta C + alpha (A B^T + B A^T) for a general n x n B.
packed_symmetric_view<double> inplace_symmetric_rank2_update(packed_symmetric_view<double> c, double alpha,
                                                             packed_symmetric_view<double const> a,
                                                             n_array_subview<double const, 2> b, double beta);

// C = beta C + alpha (A B + B A) for packed symmetric A and B.
packed_symmetric_view<double> inplace_symmetric_rank2_update(packed_symmetric_view<double> c, double alpha,
                                                             packed_symmetric_view<double const> a,
                                                             packed_symmetric_view<double const> b, double beta);

// C = alpha X^T X + beta C on the lower triangle (X stored k x n; syrk).
template <class X>
  requires linb::transpose_of_stored<X, narb::general_structure, double>
symmetric_subview<double> inplace_symmetric_rank_update(symmetric_subview<double> c, double alpha, X const& xt,
                                                        double beta) {
  return detail::transposed_rank_update(c, alpha, linb::stored_operand(xt), beta);
}

// C = alpha A A^T + beta C on the lower triangle (A stored n x k; syrk).
symmetric_subview<double> inplace_symmetric_rank_update(symmetric_subview<double> c, double alpha,
                                                        n_array_subview<double const, 2> a, double beta);

// C = alpha B diag(d) B^T + beta C on the lower triangle (B n x k, d k).
symmetric_subview<double> inplace_symmetric_rank_update(symmetric_subview<double> c, double alpha,
                                                        n_array_subview<double const, 1> d,
                                                        n_array_subview<double const, 2> b, double beta);

// C = alpha B A B^T + beta C on the lower triangle (B m x k, A k x k).
symmetric_subview<double> inplace_symmetric_triple_product(double alpha, n_array_subview<double const, 2> b,
                                                           symmetric_subview<double const> a, double beta,
                                                           symmetric_subview<double> c);

// C = alpha B^T A B + beta C on the lower triangle (B stored k x m).
template <class X>
  requires linb::transpose_of_stored<X, narb::general_structure, double>
symmetric_subview<double> inplace_symmetric_triple_product(double alpha, X const& bt,
                                                           symmetric_subview<double const> a, double beta,
                                                           symmetric_subview<double> c) {
  return detail::transposed_triple_product(alpha, linb::stored_operand(bt), a, beta, c);
}

// C = U^T U for an upper-triangular U; both triangles of C are written.
symmetric_subview<double> inplace_cholesky_product(symmetric_subview<double> c,
                                                   n_array_subview<double const, 2, linb::upper_triangular_structure> u);

// alpha A v and alpha A B for a symmetric A, alpha A B^T for a general A.
n_array_view<double, 1> product(scoped_allocator& scope, double alpha, symmetric_subview<double const> a,
                                n_array_subview<double const, 1> v);
n_array_view<double, 2> product(scoped_allocator& scope, double alpha, symmetric_subview<double const> a,
                                n_array_subview<double const, 2> b);
template <class X>
  requires linb::transpose_of_stored<X, narb::general_structure, double>
n_array_view<double, 2> product(scoped_allocator& scope, double alpha, n_array_subview<double const, 2> a,
                                X const& bt) {
  return detail::allocated_product_with_transpose(scope, alpha, a, linb::stored_operand(bt));
}

// Second-order Taylor terms: g.p + 0.5 p^T H p, p^T H p, and both g.p and
// p^T H p; H symmetric (symv into scratch, plain dot products).
double taylor_evaluate(n_array_view<double const, 1> g, symmetric_subview<double const> h,
                       n_array_view<double const, 1> p);
double compute_taylor_term2(symmetric_subview<double const> h, n_array_view<double const, 1> p);
void compute_taylor_terms12(double& t1, double& t2, n_array_view<double const, 1> g,
                            symmetric_subview<double const> h, n_array_view<double const, 1> p);

} // namespace telka::linp
