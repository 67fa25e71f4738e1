#pragma once

#include "math_backend/custom/block_sums.hpp"
#include "math_backend/custom/column_statistics.hpp"
#include "math_backend/custom/direction_products.hpp"
#include "math_backend/custom/elementwise_quotients.hpp"
#include "math_backend/custom/lane_products.hpp"
#include "math_backend/custom/spectral_sums.hpp"
#include "math_backend/custom/strided_dots.hpp"

// The backend's own kernels, vectorized per processor, that model code calls
// on raw storage. Model code reaches the math backend only through this
// layer, so these are the kernels it may use; each is declared, with its
// contract, in the backend header it comes from.
namespace telka::linp {

// The six coefficient sums of a block of observations.
using mbkcst::accumulate_block_sums;
using mbkcst::block_sum_observations;

// Means and scaled norms of a group of columns at once.
using mbkcst::column_group_width;
using mbkcst::compute_column_group_statistics;

// Products of the columns of a wide matrix with a few directions, every sum
// a plain dot product, in one pass over the matrix.
using mbkcst::compute_direction_products;

// Element-by-element quotients, four per vector division.
using mbkcst::center_and_divide;
using mbkcst::divide_elements;
using mbkcst::divide_magnitudes;

// Packed products of the parts of interleaved observations, several
// observations in the lanes of a vector.
using mbkcst::four_lane_products;
using mbkcst::part_layout;
using mbkcst::sixteen_lane_products;

// The weighted sums of squares of the samples of a rotated feature matrix,
// several samples in the lanes of a vector.
using mbkcst::compute_spectral_sums;

// Dot products and matrix-vector products summed left to right exactly as a
// plain dot product, several sums side by side.
using mbkcst::compute_plain_matrix_multivector_product;
using mbkcst::compute_plain_matrix_vector_product;
using mbkcst::compute_strided_dots;

} // namespace telka::linp
