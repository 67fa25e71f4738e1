#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::linp {

// Column i of out (p(p+1)/2 x count) = the products x_e x_h, e <= h in packed
// pair order, of column i of x (p x count).
void inplace_pairwise_products(n_array_view<double, 2> out, n_array_subview<double const, 2> x);

// out (rows x n) = b P, P (p(p+1)/2 x n) the pairwise products of the
// columns of x (p x n): entry (r, i) the quadratic form of column i of x
// whose coefficient of x_e x_h row r of b (rows x p(p+1)/2) holds. The
// products of a block of observations are formed in scoped memory (about
// 1 MiB) and taken by one library product; the blocks are fixed by the
// extents and each runs whole on one thread, so the bits are the same at
// every thread count. Checks for interruption between runs of blocks.
void inplace_pairwise_forms(n_array_subview<double, 2> out, n_array_subview<double const, 2> b,
                            n_array_subview<double const, 2> x);

} // namespace telka::linp
