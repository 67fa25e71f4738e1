#pragma once

#include "glm/algorithm/active_variable_indexer.hpp"
#include "glm/algorithm/lu_factorization_array.hpp"
#include "glm/algorithm/multipart_matrix.hpp"
#include "n_array/type/n_array.hpp"

// The value part of the approximate leave-one-out loss (ALO-CV) of a model
// with D linear predictors. For observation i with loss gradient g_i and
// Hessian A_i at its predictor u_i, and the leverage block
// S_i = X_i^T H^{-1} X_i (H the Hessian of the training objective over the
// weights, X_i the m x D embedding of x_i in the weight layout), one Newton
// step from the full fit approximates the leave-one-out predictor by
// u~_i = u_i + S_i (I - A_i S_i)^{-1} g_i.
namespace telka::glmalo {

using lower_factor_view = n_array_subview<double const, 2, linb::lower_triangular_structure>;

// T, one part per class of the weight layout: T_k = L[o_k.., o_k..o_k+n_k-1]
// X[0..n_k-1, :] with L = C^{-1} (H = C C^T) and o_k = k p'. The leverage
// blocks are then glma::compute_elementwise_product(T, T, S).
void compute_t_half_matrix(n_array_view<double const, 2> x, lower_factor_view l, glma::multipart_matrix& t);

// The dense T from one product: factor (layout.row_count x p') holds, from
// the row offset of each part k of the layout, rows o_k.. of L's columns
// o_k..o_k+p'-1 (their lower-triangular top block with zeros above its
// diagonal, and zero columns where class k has fewer than p' weights), so
// that X^T factor^T is T^T, row i holding column i of every part of T one
// after another.
void compute_t_half_factor(lower_factor_view l, glma::multipart_matrix const& layout, long class_variable_count,
                           n_array_view<double, 2> factor);

// The same over the active weights of a sparse model: part k holds
// L[o_k.., o_k..] X[F_k, :] for active class k with variables F_k starting
// at active position o_k.
void compute_t_half_matrix(n_array_view<double const, 2> x, glma::active_variable_indexer const& indexer,
                           lower_factor_view l, glma::multipart_matrix& t);

// G_i = I - A_i S_i (D x D) from the packed blocks of observation i.
void compute_g_submatrix(n_array_subview<double const, 2> a, n_array_subview<double const, 2> s, long i,
                         n_array_subview<double, 2> out);

// G_i for every observation, LU-factored in place into `factorizations`
// (already shaped D x D x n): compute_g_submatrix and glma::factorize_in_place
// block by block, with the same numbers. False at the first singular block,
// whose later blocks are then left unformed. For D = 1 each block is the
// scalar 1 - a_i s_i, formed inline instead of through the D x D scratch.
bool compute_g_factorizations(n_array_subview<double const, 2> a, n_array_subview<double const, 2> s,
                              glma::lu_factorization_array const& factorizations);

// v_i = G_i^{-1} g_i with the stored LU factors of G_i, and u~_i = u_i + S_i v_i.
void compute_u_tilde_matrix(n_array_view<double const, 2> u, n_array_view<double const, 2> g,
                            n_array_view<double const, 2> s, glma::lu_factorization_array const& factorizations,
                            n_array_view<double, 2> v, n_array_view<double, 2> u_tilde);

} // namespace telka::glmalo
