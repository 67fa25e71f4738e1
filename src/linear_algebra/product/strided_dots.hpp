#pragma once

#include "math_backend/custom/strided_dots.hpp"

// Dot products and matrix-vector products summed left to right exactly as a
// plain dot product, several sums side by side (the backend's kernels).
namespace telka::linp {

using mbkcst::compute_plain_matrix_multivector_product;
using mbkcst::compute_plain_matrix_vector_product;
using mbkcst::compute_strided_dots;

} // namespace telka::linp
