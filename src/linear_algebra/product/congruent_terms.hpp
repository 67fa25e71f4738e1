#pragma once

#include "n_array/type/n_array_view.hpp"

// Two-sided triangular congruences of a family of dense symmetric matrices
// and of their symmetrized pairwise products.
namespace telka::linp {

using lower_factor_subview = n_array_subview<double const, 2, linb::lower_triangular_structure>;

// The dense congruent terms in place: W_j = H^{-1} dH_j H^{-1} over dH_j
// and V_jl = H^{-1} (dH_j H^{-1} dH_l + dH_l H^{-1} dH_j - d2H_jl) H^{-1}
// over d2H_jl (m x m each, q of dH and their q(q+1)/2 pairs of d2H in pair
// order; lower triangles read and written), from C (H = C C^T) and
// L = C^{-1}, each two-sided product by one LAPACK call. Checks for
// interruption between the matrices.
void inplace_dense_congruent_terms(lower_factor_subview c, lower_factor_subview l, long m, double* dh, double* d2h,
                                   long q);

} // namespace telka::linp
