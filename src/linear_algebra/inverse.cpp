/*
 * Inverts lower triangular factors, and the matrices A = L L^T they stand for, in dense or packed
 * storage. The in-place forms overwrite the factor and return a view of the same storage, marked
 * symmetric where the result is A^-1 = L^-T L^-1. The diagonal forms leave the factor unchanged
 * and find the diagonal of A^-1 by triangular solves in scratch memory. Only the plain triangular
 * inverses report a singular factor, by an empty optional; the other forms need a nonsingular L
 * from the caller.
 */
#include "linear_algebra/inverse.hpp"

#include <algorithm>

#include "math_backend/blas/blas.hpp"
#include "math_backend/lapack/lapack.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::lini {

namespace {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::uplo_t;

template <class T>
std::optional<lower_triangular_subview<T>> inverse_in_place(lower_triangular_subview<T> l) {
  std::int64_t info = mbklpk::trtri(uplo_t::lower, matrix_diagonal_fill_t::stored, l.rows(), l.data(),
                                    l.leading_dimension());
  // A positive info means a diagonal entry is exactly zero. A nearly singular factor is not
  // refused and gives an inverse with very large entries.
  if (info != 0) return std::nullopt;
  return l;
}

template <class T>
std::optional<packed_lower_triangular_view<T>> packed_inverse_in_place(packed_lower_triangular_view<T> l) {
  std::int64_t info = mbklpk::tptri(uplo_t::lower, matrix_diagonal_fill_t::stored, l.order(), l.data());
  if (info != 0) return std::nullopt;
  return l;
}

template <class T>
symmetric_subview<T> cholesky_inverse_in_place(lower_triangular_subview<T> l) {
  // potri inverts L and then forms L^-T L^-1 over it, so the factor is gone afterwards. Only the
  // lower triangle is written; the result must be read from there.
  mbklpk::potri(uplo_t::lower, l.rows(), l.data(), l.leading_dimension());
  return l.template as<linb::symmetric_structure>();
}

template <class T>
packed_symmetric_view<T> packed_cholesky_inverse_in_place(packed_lower_triangular_view<T> l) {
  mbklpk::pptri(uplo_t::lower, l.order(), l.data());
  // The packed layout is the same for both structures, so only the view's type changes.
  return packed_symmetric_view<T>(l.data(), l.order());
}

// Column i of L^-1 is zero above row i; below, it solves the trailing block
// L[i:, i:] y = e1.
template <class T>
void cholesky_diagonal_inverse(n_array_subview<T, 1> d, lower_triangular_subview<T const> l) {
  long n = l.rows();
  auto scope = make_scoped_allocator();
  n_array<T, 1> y(n, &scope);
  // Since A^-1 = L^-T L^-1, its i-th diagonal element is the sum of squares of column i of L^-1.
  // For L with rows (2, 0) and (1, 1), i = 0 solves to y = (0.5, -0.5) and d(0) = 0.5; i = 1 gives
  // y = (1) and d(1) = 1.
  for (long i = 0; i < n; ++i) {
    long order = n - i;
    // The solve of the previous column overwrote y, so the right-hand side e1 is set up afresh,
    // over the shorter length of this trailing block.
    std::fill(y.data(), y.data() + order, T(0));
    y(0) = T(1);
    // The trailing block starts at element (i, i) and keeps the leading dimension of the whole
    // factor.
    T const* block = l.data() + i * l.stride(0) + i * l.stride(1);
    mbkbls::trsv(uplo_t::lower, matrix_operation_t::none, matrix_diagonal_fill_t::stored, order, block,
                 l.leading_dimension(), y.data(), 1);
    T sum = T(0);
    for (long j = 0; j < order; ++j) sum += y(j) * y(j);
    d(i) = sum;
  }
}

template <class T>
void packed_cholesky_diagonal_inverse(n_array_subview<T, 1> d, packed_lower_triangular_view<T const> l) {
  long n = l.order();
  auto scope = make_scoped_allocator();
  // The trailing blocks handed to trsv need a constant column stride, which packed storage lacks,
  // so the factor is unpacked first at the cost of n x n scratch. The upper triangle is left unset
  // because the lower solves do not read it.
  n_array<T, 2> full(shape<2>{n, n}, &scope);
  T const* packed = l.data();
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) full(i, j) = *packed++;
  cholesky_diagonal_inverse<T>(d, n_array_view<T const, 2, linb::lower_triangular_structure>(full.data(), n, n));
}

} // namespace

std::optional<lower_triangular_subview<double>> compute_inplace_inverse(lower_triangular_subview<double> l) {
  return inverse_in_place(l);
}
std::optional<lower_triangular_subview<float>> compute_inplace_inverse(lower_triangular_subview<float> l) {
  return inverse_in_place(l);
}
std::optional<packed_lower_triangular_view<double>> compute_inplace_inverse(packed_lower_triangular_view<double> l) {
  return packed_inverse_in_place(l);
}
std::optional<packed_lower_triangular_view<float>> compute_inplace_inverse(packed_lower_triangular_view<float> l) {
  return packed_inverse_in_place(l);
}

symmetric_subview<double> compute_inplace_cholesky_inverse(lower_triangular_subview<double> l) {
  return cholesky_inverse_in_place(l);
}
symmetric_subview<float> compute_inplace_cholesky_inverse(lower_triangular_subview<float> l) {
  return cholesky_inverse_in_place(l);
}
packed_symmetric_view<double> compute_inplace_cholesky_inverse(packed_lower_triangular_view<double> l) {
  return packed_cholesky_inverse_in_place(l);
}
packed_symmetric_view<float> compute_inplace_cholesky_inverse(packed_lower_triangular_view<float> l) {
  return packed_cholesky_inverse_in_place(l);
}

// Expects L^-1, not L: lauum forms the product of the transposed factor with the factor, which is
// then L^-T L^-1 = A^-1. This is the second half of what potri does, for a caller that has already
// inverted the factor. For L^-1 with rows (0.5, 0) and (-0.5, 1) the lower triangle becomes 0.5,
// -0.5, 1. The inverse factor is overwritten.
symmetric_subview<double> compute_inplace_inverse_factor_gram(lower_triangular_subview<double> l_inverse) {
  mbklpk::lauum(uplo_t::lower, l_inverse.rows(), l_inverse.data(), l_inverse.leading_dimension());
  return l_inverse.as<linb::symmetric_structure>();
}

void compute_inplace_cholesky_diagonal_inverse(n_array_subview<double, 1> d,
                                               lower_triangular_subview<double const> l) {
  cholesky_diagonal_inverse(d, l);
}
void compute_inplace_cholesky_diagonal_inverse(n_array_subview<float, 1> d, lower_triangular_subview<float const> l) {
  cholesky_diagonal_inverse(d, l);
}
void compute_inplace_cholesky_diagonal_inverse(n_array_subview<double, 1> d,
                                               packed_lower_triangular_view<double const> l) {
  packed_cholesky_diagonal_inverse(d, l);
}
void compute_inplace_cholesky_diagonal_inverse(n_array_subview<float, 1> d,
                                               packed_lower_triangular_view<float const> l) {
  packed_cholesky_diagonal_inverse(d, l);
}

} // namespace telka::lini
