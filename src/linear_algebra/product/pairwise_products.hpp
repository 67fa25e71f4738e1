#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::linp {

// Column i of out (p(p+1)/2 x count) = the products x_e x_h, e <= h in packed
// pair order, of column i of x (p x count).
void inplace_pairwise_products(n_array_view<double, 2> out, n_array_subview<double const, 2> x);

} // namespace telka::linp
