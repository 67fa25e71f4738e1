#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::linp {

// Slice k of out (p x p x count): the lower triangle of x diag(w_k) x^T, w_k
// row k of w (count x n) and x p x n; each entry the plain left-to-right sum
// over the columns of x[f, i] (w[k, i] x[g, i]). The strict upper triangles
// are left alone.
void inplace_weighted_grams(n_array_view<double, 3> out, n_array_view<double const, 2> x,
                            n_array_subview<double const, 2> w);

} // namespace telka::linp
