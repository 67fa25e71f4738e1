#pragma once

namespace telka::mbkcst {

// Observations per block of the six sums: the sums of a block stay in the
// first-level cache while every column goes by.
inline constexpr long block_sum_observations = 128;

// The six sums of one block of observations over np columns (column k of
// the block at zt + k * stride, its six coefficients c0, c1, c2, l0, l1, l2
// at coefficients + 6 k): out[j][i] = sum over k in order of z_ki c_j for
// j = 0, 1, 2 and of z_ki^2 l_(j-3) for j = 3, 4, 5, each from 0.
void accumulate_block_sums(double const* __restrict zt, long stride, long np, double const* __restrict coefficients,
                           double (&out)[6][block_sum_observations]);

} // namespace telka::mbkcst
