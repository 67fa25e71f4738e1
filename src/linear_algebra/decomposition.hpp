#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "base/memory/scoped_allocator.hpp"
#include "linear_algebra/type/lu_factorization_view.hpp"
#include "linear_algebra/type/orthogonal_matrix_view.hpp"
#include "n_array/type/n_array_view.hpp"
#include "n_array/type/packed_matrix_view.hpp"

// Matrix decompositions in place on views, through LAPACK. A decomposition
// that cannot be computed is a result (an empty optional, false or a nonzero
// info), never an exception. Symmetric inputs are read from their lower
// triangle only; leading dimensions passed on are the column strides raised
// to at least 1.
namespace telka::lind {

template <class T>
using symmetric_subview = n_array_subview<T, 2, linb::symmetric_structure>;
template <class T>
using lower_triangular_subview = n_array_subview<T, 2, linb::lower_triangular_structure>;
template <class T>
using upper_triangular_subview = n_array_subview<T, 2, linb::upper_triangular_structure>;
template <class T>
using packed_symmetric_view = lint::p_matrix_view<T, linb::symmetric_structure>;
template <class T>
using packed_lower_triangular_view = lint::p_matrix_view<T, linb::lower_triangular_structure>;

// Cholesky factor L (A = L L^T) over A's storage; empty unless A is
// positive definite. The upper triangle of A is left as it was.
std::optional<lower_triangular_subview<double>> compute_inplace_cholesky_decomposition(symmetric_subview<double> a);
std::optional<lower_triangular_subview<float>> compute_inplace_cholesky_decomposition(symmetric_subview<float> a);
std::optional<packed_lower_triangular_view<double>> compute_inplace_cholesky_decomposition(
    packed_symmetric_view<double> a);
std::optional<packed_lower_triangular_view<float>> compute_inplace_cholesky_decomposition(
    packed_symmetric_view<float> a);

// The lower triangle of A copied into an n x n block of the caller's scope
// (its upper triangle left unwritten), then factored there.
std::optional<n_array_view<double, 2, linb::lower_triangular_structure>> compute_cholesky_decomposition(
    scoped_allocator& scope, n_array_view<double const, 2, linb::symmetric_structure> a);

// Cholesky as far as it goes. When A is positive definite: the whole factor
// and an empty trailing block. When the leading minor of order k is not: the
// factor of the leading (k-1) x (k-1) block, and the (n-k+1) x (n-k+1) block
// from element (k-1, k-1) as the factorization left it. Both with A's strides.
std::pair<lower_triangular_subview<double>, symmetric_subview<double>>
compute_inplace_cholesky_decomposition_until_failure(symmetric_subview<double> a);
std::pair<lower_triangular_subview<float>, symmetric_subview<float>>
compute_inplace_cholesky_decomposition_until_failure(symmetric_subview<float> a);

// Extends the factor L11 of a leading block A11 by the block with
// off-diagonal part X = A12 (p x q) and diagonal block A22 (order q): X becomes
// L11^-1 X (that is L21^T) and A22 the factor of its Schur complement
// A22 - X^T X, which is the result; empty when L11 is singular or the
// complement is not positive definite.
std::optional<packed_lower_triangular_view<double>> compute_inplace_partial_cholesky(
    packed_symmetric_view<double> a22, n_array_subview<double, 2> x, packed_lower_triangular_view<double const> l11);

// LU with partial pivoting over A (m x n) and the pivots (min(m, n) entries);
// empty when getrf fails, an exactly singular U included.
std::optional<lu_factorization_view<double>> compute_inplace_lu_decomposition(n_array_subview<double, 2> a,
                                                                              n_array_view<long, 1> pivots);
std::optional<lu_factorization_view<float>> compute_inplace_lu_decomposition(n_array_subview<float, 2> a,
                                                                             n_array_view<long, 1> pivots);

// QR of A (m x n, m >= n) in place with tau (n entries): Q as reflectors over
// A, R the upper triangle of A's leading n x n block.
std::pair<orthogonal_matrix_view<double>, upper_triangular_subview<double>> compute_inplace_qr_decomposition(
    n_array_subview<double, 2> a, n_array_view<double, 1> tau);
std::pair<orthogonal_matrix_view<float>, upper_triangular_subview<float>> compute_inplace_qr_decomposition(
    n_array_subview<float, 2> a, n_array_view<float, 1> tau);

// A copied contiguously into the caller's scope with tau (min(m, n)
// entries), then QR in place: reflectors m x min(m, n), R min(m, n) x n.
std::pair<orthogonal_matrix_view<double>, upper_triangular_subview<double>> compute_qr_decomposition(
    scoped_allocator& scope, n_array_view<double const, 2> a);

// The singular value decompositions return LAPACK's info; on a nonzero info
// nothing written to U, the values or V^T is meaningful. A with an infinite
// or NaN entry is not decomposed: the info is then -5, LAPACK's own answer to
// a NaN in A (the library would report an infinity as a success).
//
// A = U diag(s) V^T with U m x m, s min(m, n), V^T n x n; A is destroyed.
// A without rows or columns gives identities for U and V^T.
std::int64_t compute_inplace_singular_value_decomposition(n_array_subview<double, 2> a, n_array_subview<double, 2> u,
                                                          n_array_view<double, 1> s, n_array_subview<double, 2> vt);
std::int64_t compute_inplace_singular_value_decomposition(n_array_subview<float, 2> a, n_array_subview<float, 2> u,
                                                          n_array_view<float, 1> s, n_array_subview<float, 2> vt);

// The left singular vectors U (m x m) and the singular values; for m < n A is
// overwritten with the leading rows of V^T, for m >= n it is destroyed and
// the m values are those of the copying form below.
std::int64_t compute_inplace_left_singular_value_decomposition(n_array_subview<double, 2> a,
                                                               n_array_subview<double, 2> u,
                                                               n_array_view<double, 1> s);
std::int64_t compute_inplace_left_singular_value_decomposition(n_array_subview<float, 2> a,
                                                               n_array_subview<float, 2> u, n_array_view<float, 1> s);

// The same on a scratch copy of A, for any shape: U m x m and m values in
// descending order; when m > n the last m - n values are 0.
std::int64_t compute_left_singular_value_decomposition(n_array_subview<double, 2> u, n_array_view<double, 1> s,
                                                       n_array_subview<double const, 2> a);
std::int64_t compute_left_singular_value_decomposition(n_array_subview<float, 2> u, n_array_view<float, 1> s,
                                                       n_array_subview<float const, 2> a);

// All eigenpairs of the symmetric A (n x n): eigenvalues ascending, column i
// of Z the unit eigenvector of eigenvalue i. False when A's lower triangle is
// not finite or the library does not deliver all n pairs. Nothing happens for
// n = 0.
bool compute_inplace_eigen_decomposition(symmetric_subview<double const> a, n_array_view<double, 1> eigenvalues,
                                         n_array_subview<double, 2> z);
bool compute_inplace_eigen_decomposition(symmetric_subview<float const> a, n_array_view<float, 1> eigenvalues,
                                         n_array_subview<float, 2> z);

// Eigenvalues and eigenvectors allocated from the caller's scope.
std::optional<std::pair<n_array_view<double, 1>, n_array_view<double, 2>>> compute_eigen_decomposition(
    scoped_allocator& scope, n_array_view<double const, 2, linb::symmetric_structure> a);

} // namespace telka::lind
