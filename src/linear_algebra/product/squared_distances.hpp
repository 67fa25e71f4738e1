#pragma once

#include "math_backend/custom/squared_distances.hpp"

// Squared distances between the columns of two point sets (the backend's
// kernel, vectorized per processor, the same bytes on every one).
namespace telka::linp {

using mbkcst::compute_squared_distances;

} // namespace telka::linp
