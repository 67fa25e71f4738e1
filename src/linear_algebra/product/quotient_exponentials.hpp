#pragma once

#include "math_backend/custom/quotient_exponentials.hpp"

// Exponentials of scaled quotients of an array (the backend's kernel,
// vectorized per processor, the same bytes on every one).
namespace telka::linp {

using mbkcst::compute_quotient_exponentials;

} // namespace telka::linp
