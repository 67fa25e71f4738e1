#pragma once

#include "glm/algorithm/active_variable_indexer.hpp"
#include "glm/algorithm/aloocv/aloocv_value.hpp"
#include "glm/algorithm/multipart_matrix.hpp"
#include "glm/sparse_objective/active_variable_descriptor.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "n_array/type/n_array_view.hpp"

// Products of a sparse region with the rows of the features that its on
// weights read. A region's objective keeps those rows in a matrix of their
// own, row i for on weight i, so that the weights of each active class read
// one block of consecutive rows and a product over them is a dense one.
namespace telka::glmsj {

// Whether on weight i reads row i of a feature matrix of `rows` rows, as it
// does in such a matrix.
bool reads_own_rows(active_variable_descriptor const& descriptor, long rows);

// Whether the products over such a matrix are the dense library products:
// for a link of one predictor row, when that row is active (some weight is
// on; a region with none has no predictor row, and its products are empty).
// With several rows they keep the entry order of the sparse products, so
// that a classification fit's numbers stay the same bit for bit: its region
// walk has been seen to turn on rounding.
bool takes_dense_row_products(active_variable_descriptor const& descriptor, long rows);

// Whether an evaluation works on blocks of samples where it would hold n x a
// matrices (the columns of T, the scaled features of the loss Hessian): for
// a link of one predictor row over a domain of one row, a regression, that
// takes the dense products. Then the region's link derivatives have exactly
// one row, one value per sample. The blocks change the order of some sums, so a
// classification fit (whose region walk turns on rounding) keeps the whole
// matrices and its numbers.
bool takes_sample_blocks(mdll::multilinear_loss_link const& link, active_variable_descriptor const& descriptor,
                         long rows);

// Lays t out for the parts of the descriptor's active classes over n
// columns; a t already laid out so, as by the previous evaluation of the
// same region, keeps its storage.
void layout_active_t_half_matrix(glma::multipart_matrix& t, active_variable_descriptor const& descriptor, long n);

// The packed leverage blocks S (A(A+1)/2 x n) of the ALO computations from
// T = C^{-1} X, with t laid out and filled in place. Without sample blocks t
// keeps all n columns of T. With them (`sample_blocks`, see
// takes_sample_blocks) and more samples than one block holds, t is left
// empty: the columns are formed and reduced to S block by block, and the
// derivative pass forms them again from X, so that no n x a matrix outlives
// the evaluation.
void compute_active_leverages(n_array_view<double const, 2> x, active_variable_descriptor const& descriptor,
                              glmalo::lower_factor_view inverse, bool sample_blocks, glma::multipart_matrix& t,
                              n_array_view<double, 2> s);

// The active-set T-half matrix T = C^{-1} X of the ALO computations (C^{-1}
// the inverse Cholesky factor of the inner Hessian): part k, for active
// class k whose c weights begin at b, is C^{-1}[b:, b:b+c] times the rows of
// those weights. Over a matrix of the weights' own rows that is one
// triangular and one general dense product per class (when it takes dense
// products); otherwise the sparse slices of the factor.
void compute_active_t_half_matrix(n_array_view<double const, 2> x, active_variable_descriptor const& descriptor,
                                  glmalo::lower_factor_view inverse, glma::multipart_matrix& t);

} // namespace telka::glmsj
