#pragma once

#include "n_array/type/n_array_view.hpp"

// Tests and scalings read from a symmetric Hessian (lower triangle).
namespace telka::opta {

using symmetric_view = n_array_view<double const, 2, linb::symmetric_structure>;

// The scale vector s for rescaling by the Hessian diagonal: with m the
// smallest strictly positive abs(H_ii), s_i = max(sqrt(abs(H_ii)),
// max(1e5 * 2^-52, sqrt(m))). False (s untouched) when no diagonal entry is
// strictly positive in magnitude.
bool compute_hessian_rescale_vector(n_array_view<double, 1> scale, symmetric_view hessian);
// The same from the diagonal H_ii alone.
bool compute_hessian_rescale_vector(n_array_view<double, 1> scale, n_array_subview<double const, 1> diagonal);

// Positive semidefiniteness judged on the principal submatrix of the rows
// whose abs(H_ii) >= threshold: passes when it has a Cholesky factor (or is
// empty).
bool is_positive_semidefinite(symmetric_view hessian, double threshold);

// The same test with each diagonal entry of that submatrix raised by its
// rounding, k * s * 2^-52 * abs(H_ii) for a submatrix of k rows whose entries
// are each a sum of s terms, so that a matrix that is semidefinite up to
// rounding (a direction whose curvature lies below the rounding of the
// entries) passes. A sum of s terms, each a semidefinite matrix (a loss
// Hessian over s - 1 samples and its penalty), is off by at most about
// s * 2^-52 * sqrt(H_ii H_jj) in entry (i, j), and so along any direction by
// at most what that raise adds along it. In exact arithmetic every matrix
// that passes is_positive_semidefinite passes this one too.
bool is_positive_semidefinite_to_rounding(symmetric_view hessian, double threshold, long summands = 1);

// The diagonal of a square matrix as a strided vector.
n_array_subview<double const, 1> diagonal_of(symmetric_view hessian);

// max over i of abs(g_i / d_i), d_i = sqrt(abs(H_ii)) when abs(H_ii) >= the
// threshold and 1 otherwise; 0 for n = 0. The gradient test of the
// unconstrained and the constrained terminations.
double compute_scaled_gradient_norminf(n_array_view<double const, 1> gradient, double diagonal_threshold,
                                       n_array_subview<double const, 1> hessian_diagonal);

// Some abs(H_ii) > threshold.
bool has_nonzero_diagonal(double threshold, symmetric_view hessian);
bool has_nonzero_diagonal(double threshold, n_array_subview<double const, 1> diagonal);

} // namespace telka::opta
