#pragma once

namespace telka::mbkcst {

// Rows 0..rows-1 of out (leading dimension ld) = rows 0..rows-1 of the
// columns of x (n columns, leading dimension ldx), column i scaled by
// w[i * w_stride].
void copy_scaled_columns(double const* x, long ldx, long n, double const* w, long w_stride, long rows, double* out,
                         long ld);

} // namespace telka::mbkcst
