#pragma once

#include <cstdint>

// Squared Euclidean distances between two sets of points, eight pairs at a
// time in vector registers.
namespace telka::mbkcst {

// out[i + j ldo] = the plain sum over k = 0, 1, ..., d - 1, left to right
// from 0, of (a_k - b_k)^2 for column i of x1 (d x n1, contiguous) and column
// j of x2 (d x n2, contiguous): the bytes of that scalar loop, on every
// processor and at every vector width.
void compute_squared_distances(double const* x1, std::int64_t d, std::int64_t n1, double const* x2, std::int64_t n2,
                               double* out, std::int64_t ldo);

} // namespace telka::mbkcst
