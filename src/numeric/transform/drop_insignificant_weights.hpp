#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::numtr {

// Keeps the weights with |w_i| >= relative max |w| (and NaN weights), packed
// to the front in their order, records each kept weight's input position in
// indices (capacity n), shortens both views to the kept count and divides the
// kept weights by their plain left-to-right sum.
void drop_insignificant_weights(n_array_view<double, 1>& weights, n_array_view<long, 1>& indices, double relative);

} // namespace telka::numtr
