#pragma once

#include "math_backend/custom/elementwise_quotients.hpp"

// Element-by-element quotients, four per vector division (the backend's
// kernels, vectorized per processor).
namespace telka::linp {

using mbkcst::center_and_divide;
using mbkcst::divide_elements;
using mbkcst::divide_magnitudes;

} // namespace telka::linp
