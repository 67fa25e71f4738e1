#pragma once

#include "linear_algebra/decomposition.hpp"

// Cholesky factorization of a large dense symmetric matrix, and the inverse
// of its factor, in column blocks, each block a few level-3 calls whose
// large products are cut into chunks of some 10^8 operations, with a check
// for interruption (bassy::check_interruption) between blocks and between
// chunks: an m x m workspace of some thousands then stops within a fraction
// of a second. Block widths and chunks depend on the order alone, so the
// arithmetic done is the same whatever the machine's load. Lower triangles
// only; the upper triangle of the diagonal blocks may be overwritten.
namespace telka::lind {

// The column-block width for order m, from 128 down to 16 as m grows:
// every block costs at most about m^2 x width floating-point operations,
// some 2 x 10^9 up to the largest orders a request may ask for.
long cholesky_block_width(long m) noexcept;

// The lower Cholesky factor over A's lower triangle (left-looking by column
// blocks); false when A is not positive definite, A then partly factored.
bool compute_inplace_blocked_cholesky(symmetric_subview<double> a);

// L^-1 over the lower triangular L, by column blocks from the last. L must
// be nonsingular.
void compute_inplace_blocked_triangular_inverse(lower_triangular_subview<double> l);

} // namespace telka::lind
