/*
 * Replaces an indefinite or nearly singular symmetric matrix by a positive definite one with the
 * same eigenvectors. The first overload writes the matrix into storage it is given and reports
 * whether it did; the second allocates that storage and picks between the result and the input.
 */
#include "programming/qcqp/positive_definite_adjustment.hpp"

#include <algorithm>
#include <cmath>

#include "linear_algebra/decomposition.hpp"
#include "math_backend/blas/blas.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::prgqcq {

bool apply_positive_definite_adjustment(n_array_view<double, 2, linb::symmetric_structure> b,
                                        n_array_view<double const, 2, linb::symmetric_structure> h) {
  long n = h.rows();
  auto scope = make_scoped_allocator();
  auto eigen = lind::compute_eigen_decomposition(scope, h);
  if (!eigen) return false;
  auto [values, vectors] = *eigen;
  double largest = 0.0;
  for (long i = 0; i < n; ++i) largest = std::max(largest, std::fabs(values(i)));
  // Eigenvalues 4, -2 and 0.01 give tau = 0.04 and become 4, 2 and 0.04. For a zero matrix tau is
  // 0, no eigenvalue is below it, and nothing is adjusted.
  double tau = largest / 100.0;
  bool needed = false;
  for (long i = 0; i < n; ++i) needed = needed || values(i) < tau;
  if (!needed) return false;
  // W = V diag(sqrt(lambda')), B = W W^T on the lower triangle.
  for (long j = 0; j < n; ++j) {
    double scale = std::sqrt(std::max(std::fabs(values(j)), tau));
    for (long i = 0; i < n; ++i) vectors(i, j) *= scale;
  }
  mbkbls::syrk(bast::uplo_t::lower, bast::matrix_operation_t::none, n, n, 1.0, vectors.data(),
               vectors.leading_dimension(), 0.0, b.data(), b.leading_dimension());
  return true;
}

void apply_positive_definite_adjustment(n_array_view<double const, 2, linb::symmetric_structure>& b,
                                        scoped_allocator& scope,
                                        n_array_view<double const, 2, linb::symmetric_structure> h) {
  long n = h.rows();
  std::size_t mark = scope.used();
  auto adjusted = allocate_scoped_array<double, 2>(scope, {n, n}).as<linb::symmetric_structure>();
  if (apply_positive_definite_adjustment(adjusted, h)) {
    b = adjusted;
  } else {
    // Gives back the unused n x n block. b then views h's own storage, so h must stay alive and
    // unchanged while b is in use.
    scope.rewind(mark);
    b = h;
  }
}

} // namespace telka::prgqcq
