#pragma once

#include "n_array/type/n_array.hpp"

// Products with X_b, the m x nD matrix whose column i D + c holds the
// features x_i (column i of X, p' x n) in the weights of class c (the layout
// of the weight vector: class-major, the last class possibly one variable
// short). The sample-space forms of the GLM Hessian H = diag(d) +
// X_b A X_b^T work through these products instead of m x m matrices.
namespace telka::glma {

// out (nD x r) = X_b^T v for v (m x r): row i D + c of out holds the change
// of predictor c of observation i along each column of v.
void compute_embedded_transpose_product(n_array_view<double const, 2> x, long predictors,
                                        n_array_subview<double const, 2> v, n_array_subview<double, 2> out);

// out (D x n) = X_b^T u for one weight vector u (m): out(c, i) is the plain
// dot product, over class c's weights in order, of x_i and u. The sums of
// four observations run side by side (each one's own chain of additions),
// every class's for those four before the next four.
void compute_embedded_transpose_vector(n_array_view<double const, 2> x, n_array_view<double const, 1> u,
                                       n_array_view<double, 2> out);

// out (m x r) = X_b y for y (nD x r).
void compute_embedded_product(n_array_view<double const, 2> x, long predictors, n_array_subview<double const, 2> y,
                              n_array_subview<double, 2> out);

// out (nD x nD) = X_b^T diag(v) X_b for the weights' vector v (m): the
// entry (i D + c, k D + c) is the sum over class c's weights f of
// x_i[f] v_(c, f) x_k[f], and entries across two classes are 0.
void compute_embedded_gram(n_array_view<double const, 2> x, long predictors, n_array_view<double const, 1> v,
                           n_array_subview<double, 2> out);

} // namespace telka::glma
