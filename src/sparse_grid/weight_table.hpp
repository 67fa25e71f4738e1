#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::sgdq {

inline constexpr long weight_table_size = 16398;

// The Clenshaw-Curtis weights on [0, 1] of the nested rules on the node sets
// of levels l = 1 to 15, one block per rule, grouped by the level j of the
// node: the weight of the node 0.5, one value for both nodes 0 and 1, then for
// j = 3 to l the 2^(j-3) values of the level-j node pairs
// (1 -+ cos((2k - 1) pi / 2^(j-1))) / 2, k = 1, 2, .... Block 1 is the single
// weight 1 at position 0; block l >= 2 has 2^(l-2) + 1 entries from position
// l + 2^(l-2) - 2, its group j >= 3 starting 2^(j-3) + 1 entries in.
// Correctly rounded constants, generated in extended precision by
// tools/constant_tables.
extern double const weight_table_data[];

// Constant-initialised: nothing runs before main to set it.
inline constexpr n_array_view<double const, 1> weight_table_v{weight_table_data, weight_table_size};

} // namespace telka::sgdq
