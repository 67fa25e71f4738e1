#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::sgdb {

inline constexpr long node_table_size = 8193;

// The half values h of the nested Clenshaw-Curtis node sets on [0, 1], from
// which every node (1 -+ h) / 2 is formed: position 0 holds 0 (level 1),
// position 1 holds 1 (level 2), then for each level l = 3 to 15 the values
// cos((2k - 1) pi / 2^(l-1)), k = 1 to 2^(l-3), descending, from position
// 2^(l-3) + 1. Correctly rounded constants, generated in extended precision
// by tools/constant_tables.
extern double const node_table_data[];

// Constant-initialised: nothing runs before main to set it.
inline constexpr n_array_view<double const, 1> node_table_v{node_table_data, node_table_size};

} // namespace telka::sgdb
