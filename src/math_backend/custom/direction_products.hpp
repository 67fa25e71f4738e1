#pragma once

namespace telka::mbkcst {

// out[t + c ldo] = sum_k x[k + c ldx] v[k + t ldv] for the `count` columns c
// of x (each `length` long) and the `directions` columns t of v, each summed
// over k from 0 in order exactly as a plain dot product. Every column of x
// is read once for up to three directions: eight columns at a time, two in
// the lanes of each vector, with a sum of its own for every column and
// direction, so that the few directions of a fit's weight derivatives cost
// one pass over a wide x instead of one each, and no packed copy of x is
// made.
void compute_direction_products(double const* x, long ldx, long length, long count, double const* v, long ldv,
                                long directions, double* out, long ldo);

} // namespace telka::mbkcst
