#pragma once

#include <optional>

#include "linear_algebra/decomposition.hpp"

// Inverses of triangular and Cholesky-factored matrices, in place.
namespace telka::lini {

using lind::lower_triangular_subview;
using lind::packed_lower_triangular_view;
using lind::packed_symmetric_view;
using lind::symmetric_subview;

// L^-1 over L's storage; empty when L has a zero on its diagonal.
std::optional<lower_triangular_subview<double>> compute_inplace_inverse(lower_triangular_subview<double> l);
std::optional<lower_triangular_subview<float>> compute_inplace_inverse(lower_triangular_subview<float> l);
std::optional<packed_lower_triangular_view<double>> compute_inplace_inverse(packed_lower_triangular_view<double> l);
std::optional<packed_lower_triangular_view<float>> compute_inplace_inverse(packed_lower_triangular_view<float> l);

// (L L^T)^-1 over the storage of the Cholesky factor L (lower triangle).
symmetric_subview<double> compute_inplace_cholesky_inverse(lower_triangular_subview<double> l);
symmetric_subview<float> compute_inplace_cholesky_inverse(lower_triangular_subview<float> l);
packed_symmetric_view<double> compute_inplace_cholesky_inverse(packed_lower_triangular_view<double> l);
packed_symmetric_view<float> compute_inplace_cholesky_inverse(packed_lower_triangular_view<float> l);

// (L L^T)^-1 = L^-T L^-1 over the storage of the inverse factor L^-1 (lower
// triangle): the second half of the Cholesky inverse, for a caller that
// holds L^-1 already; the same numbers as compute_inplace_cholesky_inverse
// of L, whose first half is that triangular inverse.
symmetric_subview<double> compute_inplace_inverse_factor_gram(lower_triangular_subview<double> l_inverse);

// d_i = ((L L^T)^-1)_ii, the squared norm of column i of L^-1, without
// forming the inverse; L is unchanged.
void compute_inplace_cholesky_diagonal_inverse(n_array_subview<double, 1> d,
                                               lower_triangular_subview<double const> l);
void compute_inplace_cholesky_diagonal_inverse(n_array_subview<float, 1> d, lower_triangular_subview<float const> l);
void compute_inplace_cholesky_diagonal_inverse(n_array_subview<double, 1> d,
                                               packed_lower_triangular_view<double const> l);
void compute_inplace_cholesky_diagonal_inverse(n_array_subview<float, 1> d,
                                               packed_lower_triangular_view<float const> l);

} // namespace telka::lini
