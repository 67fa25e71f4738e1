#pragma once

#include <vector>

#include "n_array/type/n_array.hpp"

namespace telka::glma {

// The sample Gram matrix X_F^T X_F (n x n, both triangles) of one set F of
// the feature rows of X (p' x n), kept across the sample-space
// factorizations at no shift of one fit: the inner fits' Newton steps and
// the ALO part at each inner optimum. There every penalized weight of a
// class under one ridge strength r has 1 / (s_j^2 d_j) = 1 / r whatever the
// scale, so that class's Gram block of the factorization is this matrix
// over r: one product with the features per fit instead of one per class
// and factorization (equal to rounding; the inner fits' solves refine
// their result once, see sample_space_shifted_hessian::solve). Shifted
// factorizations (a step on the trust region's boundary) form their own
// products.
struct sample_gram_cache {
  std::vector<unsigned char> rows; // the rows of F (1) among the p' rows; empty before the first Gram
  n_array<double, 2> gram;
};

// X_F^T X_F for the rows marked in rows (p' entries), from the cache when it
// holds the Gram of that set and formed into it otherwise (the rows not in F
// as zeros, by one symmetric rank update). The cache must only ever see the
// same X.
n_array_view<double const, 2> compute_sample_gram(n_array_view<double const, 2> x,
                                                  std::vector<unsigned char> const& rows, sample_gram_cache& cache);

} // namespace telka::glma
