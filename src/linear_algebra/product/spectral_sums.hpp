#pragma once

#include "math_backend/custom/spectral_sums.hpp"

// The weighted sums of squares of the samples of a rotated feature matrix,
// several samples in the lanes of a vector (the backend's kernel, vectorized
// per processor).
namespace telka::linp {

using mbkcst::compute_spectral_sums;

} // namespace telka::linp
