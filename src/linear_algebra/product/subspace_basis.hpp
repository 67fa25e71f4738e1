#pragma once

#include "n_array/type/n_array.hpp"
#include "n_array/type/n_array_view.hpp"

// Bases of subspaces and the Hessian restricted to one.
namespace telka::linbs {

// Z^T H Z (c x c) on the lower triangle of the destination, for a symmetric H
// (n x n) and Z (n x c).
n_array_subview<double, 2, linb::symmetric_structure> compute_subspace_hessian(
    n_array_subview<double, 2, linb::symmetric_structure> destination,
    n_array_subview<double const, 2, linb::symmetric_structure> h, n_array_subview<double const, 2> z);

// Columns k to k + c - 1 of the Q of a QR of A (n x k, destroyed) into Z
// (n x c): for a full-rank A and c = n - k an orthonormal basis of the
// orthogonal complement of A's column space.
n_array_subview<double, 2> compute_inplace_nullspace_basis(n_array_subview<double, 2> z,
                                                           n_array_subview<double, 2> a);

// The indexes, in increasing order, of a maximal set of columns of A (m x n)
// that are linearly independent to the tolerance: greedily, each column whose
// part outside the span of the columns selected before it exceeds the
// tolerance in absolute value. The output is resized to their number.
void compute_independent_basis(n_array<long, 1>& output, n_array_view<double const, 2> a, double tolerance);

} // namespace telka::linbs
