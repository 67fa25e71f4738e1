/*
 * Computes all eigenpairs of a symmetric matrix from its lower triangle through LAPACK's syevr.
 * The in-place overloads and the allocating form share one template, which refuses input that is
 * not finite, works on a scratch copy and returns success as a bool. The allocating form takes its
 * outputs from the caller's scope and turns false into an empty optional.
 */
#include <algorithm>

#include "linear_algebra/decomposition.hpp"
#include "math_backend/lapack/lapack.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::lind {

namespace {

using bast::uplo_t;
using mbklpk::syevr_job_t;
using mbklpk::syevr_range_t;

// With the library's NaN scan off, syevr does not return on a NaN diagonal,
// so the lower triangle is checked first; the decomposition has succeeded
// only when the library reports success and every eigenpair was found.
template <class T>
bool eigen_in_place(symmetric_subview<T const> a, n_array_view<T, 1> eigenvalues, n_array_subview<T, 2> z) {
  long n = a.rows();
  if (n == 0) return true;
  if (!narpty::all_finite(a)) return false;
  auto scope = make_scoped_allocator();
  // syevr destroys the triangle it is given, so it works on this copy and a stays intact. The
  // copy's upper triangle is not filled, as uplo lower means it is not referenced.
  n_array<T, 2> copy(shape<2>{n, n}, &scope);
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) copy(i, j) = a(i, j);
  // syevr records a first and a last nonzero row index per eigenvector, hence 2n entries.
  n_array<long, 1> support(2 * n, &scope);
  std::int64_t found = 0;
  // With the range set to all, the value and index bounds are ignored and passed as 0. The
  // negative tolerance selects LAPACK's own default.
  std::int64_t info = mbklpk::syevr(syevr_job_t::values_and_vectors, syevr_range_t::all, uplo_t::lower, n,
                                    copy.data(), n, T(0), T(0), 0, 0, T(-1), found, eigenvalues.data(), z.data(),
                                    z.leading_dimension(), support.data());
  return info == 0 && found == n;
}

} // namespace

bool compute_inplace_eigen_decomposition(symmetric_subview<double const> a, n_array_view<double, 1> eigenvalues,
                                         n_array_subview<double, 2> z) {
  return eigen_in_place(a, eigenvalues, z);
}
bool compute_inplace_eigen_decomposition(symmetric_subview<float const> a, n_array_view<float, 1> eigenvalues,
                                         n_array_subview<float, 2> z) {
  return eigen_in_place(a, eigenvalues, z);
}

std::optional<std::pair<n_array_view<double, 1>, n_array_view<double, 2>>> compute_eigen_decomposition(
    scoped_allocator& scope, n_array_view<double const, 2, linb::symmetric_structure> a) {
  long n = a.rows();
  auto* values = scope.allocate_array<double>(static_cast<std::size_t>(n));
  auto* vectors = scope.allocate_array<double>(static_cast<std::size_t>(n * n));
  n_array_view<double, 1> eigenvalues(values, n);
  n_array_view<double, 2> eigenvectors(vectors, n, n);
  // For n = 0 this succeeds, so the result is a pair of empty views and not an empty optional.
  if (!eigen_in_place<double>(a, eigenvalues, eigenvectors)) return std::nullopt;
  return std::pair{eigenvalues, eigenvectors};
}

} // namespace telka::lind
