#pragma once

namespace telka::mbkcst {

// The means and norms of four columns of n rows (columns[0..3]), each equal
// to the bit to the one-column form: the mean the Neumaier sum of the
// column in row order divided by n (0 without `center`); the norm the
// square root of the sum, in row order, of the squared deviations from the
// mean scaled by the power of two nearest below the largest of them, times
// that power. One column's sums are chains of dependent additions; the four
// columns' chains run side by side, one column to a vector lane. Without
// `rescale` only the means are formed. Returns false, with the norms not
// written, when a column's largest deviation is 0 or not finite or the
// reciprocal of its power of two is not a double: those take the
// one-column form.
bool compute_four_column_statistics(double const* const* columns, long n, bool center, bool rescale, double* means,
                                    double* norms);

} // namespace telka::mbkcst
