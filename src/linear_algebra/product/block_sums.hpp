#pragma once

#include "math_backend/custom/block_sums.hpp"

// The six coefficient sums of a block of observations (the backend's
// kernel, vectorized per processor).
namespace telka::linp {

using mbkcst::accumulate_block_sums;
using mbkcst::block_sum_observations;

} // namespace telka::linp
