#pragma once

#include "math_backend/custom/scaled_columns.hpp"

// Copies of matrix columns each scaled by its own factor (the backend's
// kernel, vectorized per processor).
namespace telka::linp {

using mbkcst::copy_scaled_columns;

} // namespace telka::linp
