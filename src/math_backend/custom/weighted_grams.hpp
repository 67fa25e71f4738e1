#pragma once

#include <cstdint>

// Gram matrices of one set of columns under many per-column weights.
namespace telka::mbkcst {

// For every weight row k < count: the lower triangle (f >= g) of the p x p
// matrix out_k = sum over i < n of x_i (w_k,i x_i)^T, x_i column i of x
// (p rows, leading dimension ldx) and w_k,i = w[k w_row_stride + i
// w_column_stride]; out_k starts at out + k out_stride with leading dimension
// ldo, and its strict upper triangle is left alone.
//
// Entry (f, g) is the plain left-to-right sum over i of x[f, i] (w_k,i
// x[g, i]), one product and one addition per term in that order, whatever
// the processor, the blocking or the number of threads: the columns are read
// in cache-sized runs once for all the weight rows, and the weight rows are
// shared out to the free cores, each row's sums whole on one thread.
void compute_weighted_grams(double const* x, std::int64_t ldx, std::int64_t p, std::int64_t n, double const* w,
                            std::int64_t w_row_stride, std::int64_t w_column_stride, std::int64_t count,
                            double* out, std::int64_t ldo, std::int64_t out_stride);

} // namespace telka::mbkcst
