#pragma once

#include "math_backend/custom/column_statistics.hpp"

// Means and scaled norms of a group of columns at once (the backend's
// kernel, vectorized per processor).
namespace telka::linp {

using mbkcst::column_group_width;
using mbkcst::compute_column_group_statistics;

} // namespace telka::linp
