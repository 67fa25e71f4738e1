#pragma once

#include "n_array/type/n_array.hpp"

namespace telka::linp {

// The pairwise products x_e x_h (e <= h, packed pair order) of the columns of
// x (p x n) in panels of eight pairs: column t of out (8 n x
// ceil(p (p + 1) / 16)) holds pairs 8t .. 8t + 7, observation after
// observation; the pairs past the last are zero.
void compute_pair_panels(n_array<double, 2>& out, n_array_view<double const, 2> x);

// out (pairs x count) = P w^T: entry (F, k) the sum over the observations of
// P[F, i] w[k, i], P the paneled products of n observations and w count x n;
// each the plain left-to-right sum over i, the same at every thread count.
void inplace_pair_panel_weighted_sums(n_array_subview<double, 2> out, n_array_view<double const, 2> panels,
                                      n_array_subview<double const, 2> w);

} // namespace telka::linp
