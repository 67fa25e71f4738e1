#pragma once

// Triangular solves and products with a lower triangular L, column-major with
// leading dimensions, cut into pieces of the independent rows or columns of
// X. The pieces are fixed by the extents (at most 16, each at least 64 wide
// and a multiple of eight) and each is one whole library call on one thread,
// so that large calls may use several cores while the bytes stay the same at
// any thread count and load.
namespace telka::linp {

// X := X L^-T for the m x k X and the lower k x k L, by pieces of rows.
void split_right_solve_transposed(long m, long k, double const* l, long ldl, double* x, long ldx);

// X := L^-1 X for the lower m x m L and the m x k X, by pieces of columns.
void split_left_solve(long m, long k, double const* l, long ldl, double* x, long ldx);

// X := L^-1 X for the lower m x m L and the m x k X, by pieces of columns,
// each piece on one thread as a forward substitution by row blocks of L of
// the given height: the block's triangular solve, then one general product
// for the rows below it, so that nearly all the operations run at the
// product's rate; one parallel region for the whole solve.
void split_blocked_left_solve(long m, long k, long block, double const* l, long ldl, double* x, long ldx);

// X := alpha X L (transposed: alpha X L^T) for the m x k X and the lower
// k x k L, by pieces of rows.
void split_right_multiply(long m, long k, bool transposed, double alpha, double const* l, long ldl, double* x,
                          long ldx);

} // namespace telka::linp
