#pragma once

#include "math_backend/custom/lane_products.hpp"

// Packed products of the parts of interleaved observations, several
// observations in the lanes of a vector (the backend's kernels).
namespace telka::linp {

using mbkcst::four_lane_products;
using mbkcst::part_layout;
using mbkcst::sixteen_lane_products;

} // namespace telka::linp
