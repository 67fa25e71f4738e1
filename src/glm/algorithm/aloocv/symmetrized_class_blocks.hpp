#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::glmalo {

// The class blocks of a symmetric m x m matrix Y over D classes of p
// variables each (the last class may hold fewer, m < D p) as coefficients of
// the pairwise products of a sample's features: row pair_index(D, a, b) of
// out (a <= b) holds at entry (e, h), e <= h in packed pair order, the
// coefficient of x_e x_h in x^T Y[b, a] x, times sign, with Y read from its
// lower triangle and 0 for a variable that a short last class lacks. Out
// has D (D + 1) / 2 rows and p (p + 1) / 2 columns.
void fill_symmetrized_class_blocks(n_array_view<double const, 2> y, long p, long d, double sign,
                                   n_array_subview<double, 2> out);

} // namespace telka::glmalo
