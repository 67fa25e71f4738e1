#pragma once

#include "n_array/type/n_array_view.hpp"

// The discrete Chebyshev transform between samples at the n Chebyshev-Lobatto
// nodes x_i = -cos(i pi / (n - 1)), ascending, and the coefficients c_0 to
// c_(n-1) of the interpolating series sum c_k T_k(x), through the real DFT
// of the even extension (length 2 (n - 1)). The two are exact inverses of
// each other up to rounding; for n = 1 both copy.
namespace telka::numtr {

void compute_discrete_chebyshev_transform(n_array_view<double, 1> out, n_array_view<double const, 1> in);

void compute_discrete_chebyshev_inverse_transform(n_array_view<double, 1> out, n_array_view<double const, 1> in);

} // namespace telka::numtr
