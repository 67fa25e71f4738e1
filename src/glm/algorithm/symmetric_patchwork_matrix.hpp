#pragma once

#include "glm/algorithm/active_variable_indexer.hpp"
#include "glm/algorithm/sample_gram_cache.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::glma {

using feature_matrix_view = n_array_view<double const, 2>;
using block_weight_view = n_array_subview<double const, 2>;
using symmetric_output_view = n_array_view<double, 2, linb::symmetric_structure>;

// H[(c, f), (b, g)] = sum_i X[f, i] X[g, i] Omega[pair(b, c), i]: the Hessian
// over the weights of sum_i l(u_i) when Omega holds the packed per-observation
// second derivatives (one row per class pair, packed pair order). X is p' x n;
// H is m x m: the result is on and below the block diagonal (the lower
// triangle of each diagonal block); the upper triangle of a diagonal block is
// left alone. Each entry is the plain left-to-right sum over the
// observations, the same at every thread count.
void compute_symmetric_patchwork_matrix(feature_matrix_view x, block_weight_view omega, symmetric_output_view out);

// The same over the active weights of a sparse model: Omega is packed over
// the active classes and H is indexed by active position; the lower triangle
// is written.
void compute_symmetric_patchwork_matrix(feature_matrix_view x, active_variable_indexer const& indexer,
                                        block_weight_view omega, symmetric_output_view out);

// The dense form when indexer is null, the active form otherwise.
void compute_symmetric_patchwork_matrix(feature_matrix_view x, active_variable_indexer const* indexer,
                                        block_weight_view omega, symmetric_output_view out);

// The pairwise products x_e x_h (e <= h, packed pair order) of the variables
// over the observations, in the panels of linp::compute_pair_panels (8 n x
// ceil(p'(p'+1) / 16)). With them every block of the dense patchwork is a
// column of one product P Omega^T, p'(p'+1)/2 operations per observation and
// block pair where a block product takes 2 p'^2.
void compute_pairwise_product_matrix(feature_matrix_view x, n_array<double, 2>& out);

// Whether the dense patchwork of X (p' x n) with the pairs of this many
// classes is cheaper from the pairwise products: for many classes, and
// while the products are a few tens of megabytes.
bool prefers_pairwise_products(long class_variable_count, long observation_count, long class_count);

// The dense patchwork from the paneled pairwise products of X (p' variables
// per class): each entry the plain left-to-right sum over the observations of
// (x_f x_g) omega, the same at every thread count. With zero_class_sums the
// caller states that every row of every observation's block sums to zero
// (Omega holds the blocks of all D classes of a link whose loss is
// invariant to a common shift of the predictors, has_shift_invariant_loss,
// or a derivative of them): the sums of each class with itself are then
// minus those of its pairs with the other classes, in class order, and only
// the D(D-1)/2 pairs of distinct classes are summed over the observations.
void compute_symmetric_patchwork_matrix(n_array_view<double const, 2> pairwise_products, long class_variable_count,
                                        block_weight_view omega, symmetric_output_view out,
                                        bool zero_class_sums = false);

// The last dense patchwork of one X and the block weights it was made from.
// Links whose second derivatives do not depend on the predictors (the
// squared error) give the same weights at every point, so the training-loss
// Hessian repeats across the inner fits of a hyperparameter search.
struct symmetric_patchwork_cache {
  n_array<double, 2> weights;
  n_array<double, 2, linb::symmetric_structure> patchwork;
  // The pairwise products of X, made at the first patchwork that prefers
  // them (empty otherwise).
  n_array<double, 2> pairwise_products;
  // The sample Gram of the penalized features, for the sample-space
  // factorizations of the ALO part of wide data.
  sample_gram_cache sample_gram;
  // Whether the weights' blocks have rows that sum to zero, for the
  // patchworks from the pairwise products (set by the owner, which knows
  // the link).
  bool zero_class_sums = false;
};

// The dense patchwork, copied from the cache when omega equals the cached
// weights bit for bit (the product would give the same numbers) and stored
// into it otherwise; from the cached pairwise products when the patchwork
// prefers them. The cache must only ever see the same X.
void compute_symmetric_patchwork_matrix(feature_matrix_view x, n_array_view<double const, 2> omega,
                                        symmetric_output_view out, symmetric_patchwork_cache& cache);

} // namespace telka::glma
