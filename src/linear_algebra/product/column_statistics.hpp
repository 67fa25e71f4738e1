#pragma once

#include "math_backend/custom/column_statistics.hpp"

// Means and scaled norms of four columns at once (the backend's kernel,
// vectorized per processor).
namespace telka::linp {

using mbkcst::compute_four_column_statistics;

} // namespace telka::linp
