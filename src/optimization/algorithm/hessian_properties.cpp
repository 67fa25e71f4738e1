/*
 * Derives scaling and definiteness information from a symmetric matrix, mostly through its
 * diagonal. The overloads taking a matrix build a strided diagonal view and pass it to the
 * overloads taking a diagonal, while both semidefiniteness tests share one Cholesky attempt on a
 * scratch copy and differ only in how far they raise its diagonal.
 */
#include "optimization/algorithm/hessian_properties.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/memory/scoped_allocator.hpp"
#include "linear_algebra/decomposition.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::opta {

namespace {
long diagonal_length(symmetric_view h) { return std::min(h.rows(), h.columns()); }
} // namespace

// A stride of leading_dimension + 1 moves one row and one column at once: with leading dimension 4
// the entries lie at offsets 0, 5, 10, 15. The view borrows the matrix's storage and must not
// outlive it.
n_array_subview<double const, 1> diagonal_of(symmetric_view h) {
  return {h.data(), diagonal_length(h), h.leading_dimension() + 1};
}

double compute_scaled_gradient_norminf(n_array_view<double const, 1> gradient, double diagonal_threshold,
                                       n_array_subview<double const, 1> hessian_diagonal) {
  double norm = 0.0;
  long n = gradient.extent(0);
  for (long i = 0; i < n; ++i) {
    double h = std::fabs(hessian_diagonal(i));
    // A gradient entry 6 with diagonal 4 scales to 3; a diagonal below the threshold, or NaN,
    // leaves the entry unscaled.
    double d = h >= diagonal_threshold ? std::sqrt(h) : 1.0;
    double scaled = std::fabs(gradient(i) / d);
    // A NaN entry makes the norm NaN, so that no tolerance test passes.
    if (scaled > norm || std::isnan(scaled)) norm = scaled;
    if (std::isnan(norm)) break;
  }
  return norm;
}

bool compute_hessian_rescale_vector(n_array_view<double, 1> scale, symmetric_view hessian) {
  return compute_hessian_rescale_vector(scale, diagonal_of(hessian));
}

bool compute_hessian_rescale_vector(n_array_view<double, 1> scale, n_array_subview<double const, 1> diagonal) {
  long n = diagonal.extent(0);
  double smallest = DBL_MAX;
  for (long i = 0; i < n; ++i) {
    double d = std::fabs(diagonal(i));
    if (d > 0.0 && d < smallest) smallest = d;
  }
  // DBL_MAX still standing means that no usable nonzero diagonal was found; scale is then left
  // unwritten.
  if (smallest == DBL_MAX) return false;
  // Zero diagonals take the root of the smallest nonzero one, so 4, 0, 9 give the scales 2, 2, 3
  // and dividing by a scale never meets zero.
  double floor = std::max(2.220446049250313e-11, std::sqrt(smallest));
  for (long i = 0; i < n; ++i) scale(i) = std::max(std::sqrt(std::fabs(diagonal(i))), floor);
  return true;
}

namespace {

// Whether the principal submatrix of the rows with abs(H_ii) >= threshold,
// each diagonal entry raised by units * abs(H_ii) with units = factor * k,
// has a Cholesky factor (true when it is empty).
bool has_cholesky_factor_of_principal(symmetric_view hessian, double threshold, double factor) {
  auto scope = make_scoped_allocator();
  long n = diagonal_length(hessian);
  n_array<long, 1> rows(n, &scope);
  long k = 0;
  for (long i = 0; i < n; ++i)
    if (std::fabs(hessian(i, i)) >= threshold) rows(k++) = i;
  if (k == 0) return true;
  double units = factor * static_cast<double>(k);
  n_array<double, 2, linb::symmetric_structure> principal({k, k}, &scope);
  // Since rows is ascending, i >= j reads only the lower triangle of hessian. The copy is needed
  // because the factorization works in place.
  for (long j = 0; j < k; ++j)
    for (long i = j; i < k; ++i) principal(i, j) = hessian(rows(i), rows(j));
  for (long j = 0; j < k; ++j) principal(j, j) += units * std::fabs(principal(j, j));
  n_array_subview<double, 2, linb::symmetric_structure> submatrix = principal.view();
  return lind::compute_inplace_cholesky_decomposition(submatrix).has_value();
}

} // namespace

bool is_positive_semidefinite(symmetric_view hessian, double threshold) {
  return has_cholesky_factor_of_principal(hessian, threshold, 0.0);
}

// The raise allows for rounding accumulated over the summands: 100 of them and 3 kept rows lift
// each diagonal entry by 300 epsilon, about 6.7e-14 of its size.
bool is_positive_semidefinite_to_rounding(symmetric_view hessian, double threshold, long summands) {
  return has_cholesky_factor_of_principal(hessian, threshold, static_cast<double>(summands) * DBL_EPSILON);
}

bool has_nonzero_diagonal(double threshold, symmetric_view hessian) {
  return has_nonzero_diagonal(threshold, diagonal_of(hessian));
}

// The comparison is strict, so an entry equal to the threshold does not count here, though the
// Cholesky tests keep its row; NaN entries do not count either.
bool has_nonzero_diagonal(double threshold, n_array_subview<double const, 1> diagonal) {
  long n = diagonal.extent(0);
  for (long i = 0; i < n; ++i)
    if (std::fabs(diagonal(i)) > threshold) return true;
  return false;
}

} // namespace telka::opta
