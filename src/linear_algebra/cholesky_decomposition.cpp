/*
 * Factors symmetric positive definite matrices into L L^T through LAPACK's potrf (dense) and pptrf
 * (packed), working on the lower triangle. The double and float overloads forward to shared
 * templates, which turn a nonzero info into an empty optional or, in the until-failure form, into
 * a factored block and an unfactored rest. The views returned alias the input or a block of the
 * caller's scope, so that storage must outlive them. The partial form extends an existing packed
 * factor by a solve, a Schur complement update and a factorization, in that order.
 */
#include <algorithm>

#include "linear_algebra/decomposition.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/lapack/lapack.hpp"
#include "math_backend/narrow_dimension.hpp"

namespace telka::lind {

namespace {

using bast::matrix_operation_t;
using bast::uplo_t;

template <class T>
std::optional<lower_triangular_subview<T>> cholesky_in_place(symmetric_subview<T> a) {
  std::int64_t info = mbklpk::potrf(uplo_t::lower, a.rows(), a.data(), a.leading_dimension());
  // The factorization overwrites its input as it goes, so after a failure the lower triangle no
  // longer holds A.
  if (info != 0) return std::nullopt;
  // Same storage under another structure: the entries above the diagonal are still those of A, not
  // zeros.
  return a.template as<linb::lower_triangular_structure>();
}

template <class T>
std::optional<packed_lower_triangular_view<T>> packed_cholesky_in_place(packed_symmetric_view<T> a) {
  std::int64_t info = mbklpk::pptrf(uplo_t::lower, a.order(), a.data());
  if (info != 0) return std::nullopt;
  return packed_lower_triangular_view<T>(a.data(), a.order());
}

template <class T>
std::pair<lower_triangular_subview<T>, symmetric_subview<T>> cholesky_until_failure(symmetric_subview<T> a) {
  long n = a.rows();
  std::int64_t info = mbklpk::potrf(uplo_t::lower, n, a.data(), a.leading_dimension());
  if (info == 0) {
    // The empty trailing block has a null data pointer, so its size is what tells a caller that
    // all of A was factored.
    return {a.template as<linb::lower_triangular_structure>(), symmetric_subview<T>(nullptr, {0, 0}, a.strides())};
  }
  // Minor k is not positive definite: the leading k - 1 columns are factored.
  // An argument error (negative info) factored nothing.
  long factored = info > 0 ? static_cast<long>(info) - 1 : 0;
  // With n = 5 and info = 3, factored is 2, rest is 3 and corner is element (2, 2). With a
  // negative info, corner is a.data() and the rest is the whole matrix.
  long rest = n - factored;
  T* corner = a.data() + factored * a.stride(0) + factored * a.stride(1);
  return {lower_triangular_subview<T>(a.data(), {factored, factored}, a.strides()),
          symmetric_subview<T>(corner, {rest, rest}, a.strides())};
}

} // namespace

std::optional<lower_triangular_subview<double>> compute_inplace_cholesky_decomposition(symmetric_subview<double> a) {
  return cholesky_in_place(a);
}
std::optional<lower_triangular_subview<float>> compute_inplace_cholesky_decomposition(symmetric_subview<float> a) {
  return cholesky_in_place(a);
}
std::optional<packed_lower_triangular_view<double>> compute_inplace_cholesky_decomposition(
    packed_symmetric_view<double> a) {
  return packed_cholesky_in_place(a);
}
std::optional<packed_lower_triangular_view<float>> compute_inplace_cholesky_decomposition(
    packed_symmetric_view<float> a) {
  return packed_cholesky_in_place(a);
}

std::optional<n_array_view<double, 2, linb::lower_triangular_structure>> compute_cholesky_decomposition(
    scoped_allocator& scope, n_array_view<double const, 2, linb::symmetric_structure> a) {
  long n = a.rows();
  auto* copy = scope.allocate_array<double>(static_cast<std::size_t>(n * n));
  // Both sides are indexed with column stride n, which relies on a being a contiguous view and not
  // a subview with wider columns.
  for (long j = 0; j < n; ++j) {
    for (long i = j; i < n; ++i) copy[i + j * n] = a.data()[i + j * n];
  }
  n_array_view<double, 2, linb::lower_triangular_structure> factor(copy, n, n);
  std::int64_t info = mbklpk::potrf(uplo_t::lower, n, copy, factor.leading_dimension());
  if (info != 0) return std::nullopt;
  return factor;
}

std::pair<lower_triangular_subview<double>, symmetric_subview<double>>
compute_inplace_cholesky_decomposition_until_failure(symmetric_subview<double> a) {
  return cholesky_until_failure(a);
}
std::pair<lower_triangular_subview<float>, symmetric_subview<float>>
compute_inplace_cholesky_decomposition_until_failure(symmetric_subview<float> a) {
  return cholesky_until_failure(a);
}

std::optional<packed_lower_triangular_view<double>> compute_inplace_partial_cholesky(
    packed_symmetric_view<double> a22, n_array_subview<double, 2> x, packed_lower_triangular_view<double const> l11) {
  long p = l11.order();
  long q = a22.order();
  long ldx = x.leading_dimension();
  // A singular L11 is refused by the solve, which then leaves X unsolved.
  if (mbklpk::tptrs(uplo_t::lower, matrix_operation_t::none, bast::matrix_diagonal_fill_t::stored, p, q, l11.data(),
                    x.data(), ldx) != 0) {
    return std::nullopt;
  }
  auto scope = make_scoped_allocator();
  auto* s = scope.allocate_array<double>(static_cast<std::size_t>(q * q));
  // X already holds L11^-1 A12 here, so this forms -X^T X. With beta 0 syrk does not read s, which
  // therefore needs no clearing; only its lower triangle is written.
  mbkbls::syrk(uplo_t::lower, matrix_operation_t::transpose, q, p, -1.0, x.data(), ldx, 0.0, s,
               mbk::leading_dimension(q));
  double* packed = a22.data();
  // Packed lower storage runs down each column from the diagonal, so one advancing pointer keeps
  // step with (i, j). For q = 3 the order is (0,0), (1,0), (2,0), (1,1), (2,1), (2,2).
  for (long j = 0; j < q; ++j) {
    for (long i = j; i < q; ++i) *packed++ += s[i + j * q];
  }
  // If this fails, x has been solved and a22 overwritten, so neither input survives.
  return packed_cholesky_in_place(a22);
}

} // namespace telka::lind
