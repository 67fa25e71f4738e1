#pragma once

#include "math_backend/custom/direction_products.hpp"

// Products of the columns of a wide matrix with a few directions, every sum
// a plain dot product, in one pass over the matrix (the backend's kernel,
// vectorized per processor).
namespace telka::linp {

using mbkcst::compute_direction_products;

} // namespace telka::linp
