/*
 * Factors dense matrices through LAPACK, LU with row pivots and QR with Householder reflectors,
 * and returns views over the storage that was factored rather than new matrices. The double and
 * float overloads forward to one template per factorization. The allocating QR first copies its
 * input into scope memory, then takes the same in-place path.
 */
#include <algorithm>

#include "linear_algebra/decomposition.hpp"
#include "math_backend/lapack/lapack.hpp"

namespace telka::lind {

namespace {

template <class T>
std::optional<lu_factorization_view<T>> lu_in_place(n_array_subview<T, 2> a, n_array_view<long, 1> pivots) {
  std::int64_t info = mbklpk::getrf(a.rows(), a.columns(), a.data(), a.leading_dimension(), pivots.data());
  // A positive info reports an exactly zero pivot in U. By then getrf has overwritten a and
  // pivots, so the input is gone on the empty result too.
  if (info != 0) return std::nullopt;
  return lu_factorization_view<T>{bast::matrix_operation_t::none, a, pivots};
}

// Reflectors in the first `reflector_count` columns of A, R in its leading
// reflector_count x n block.
template <class T>
std::pair<orthogonal_matrix_view<T>, upper_triangular_subview<T>> qr_in_place(n_array_subview<T, 2> a,
                                                                             n_array_view<T, 1> tau) {
  long reflector_count = std::min(a.rows(), a.columns());
  mbklpk::geqrf(a.rows(), a.columns(), a.data(), a.leading_dimension(), tau.data());
  // Both results share a's storage: reflectors below the diagonal, R on and above it. A 3 x 5
  // matrix gives 3 reflectors, a 3 x 3 reflector view and a 3 x 5 R.
  orthogonal_matrix_view<T> q{0, bast::matrix_operation_t::none, a.columns(0, reflector_count),
                              tau.head(reflector_count)};
  return {q, a.block(0, 0, reflector_count, a.columns()).template as<linb::upper_triangular_structure>()};
}

} // namespace

std::optional<lu_factorization_view<double>> compute_inplace_lu_decomposition(n_array_subview<double, 2> a,
                                                                              n_array_view<long, 1> pivots) {
  return lu_in_place(a, pivots);
}
std::optional<lu_factorization_view<float>> compute_inplace_lu_decomposition(n_array_subview<float, 2> a,
                                                                             n_array_view<long, 1> pivots) {
  return lu_in_place(a, pivots);
}

std::pair<orthogonal_matrix_view<double>, upper_triangular_subview<double>> compute_inplace_qr_decomposition(
    n_array_subview<double, 2> a, n_array_view<double, 1> tau) {
  return qr_in_place(a, tau);
}
std::pair<orthogonal_matrix_view<float>, upper_triangular_subview<float>> compute_inplace_qr_decomposition(
    n_array_subview<float, 2> a, n_array_view<float, 1> tau) {
  return qr_in_place(a, tau);
}

std::pair<orthogonal_matrix_view<double>, upper_triangular_subview<double>> compute_qr_decomposition(
    scoped_allocator& scope, n_array_view<double const, 2> a) {
  long m = a.rows();
  long n = a.columns();
  long reflector_count = std::min(m, n);
  // The returned views point into these two arrays, so they are valid only as long as scope's
  // memory; a itself stays unchanged.
  auto* copy = scope.allocate_array<double>(static_cast<std::size_t>(m * n));
  auto* tau = scope.allocate_array<double>(static_cast<std::size_t>(reflector_count));
  std::copy(a.begin(), a.end(), copy);
  return qr_in_place(n_array_subview<double, 2>(n_array_view<double, 2>(copy, m, n)),
                     n_array_view<double, 1>(tau, reflector_count));
}

} // namespace telka::lind
