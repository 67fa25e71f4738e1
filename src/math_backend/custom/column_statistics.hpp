#pragma once

namespace telka::mbkcst {

// Columns per call of compute_column_group_statistics: four vector lanes of
// four columns each.
inline constexpr int column_group_width = 8;

// The means and norms of `column_group_width` columns of n rows
// (columns[0..15]; a column may be given more than once), each equal to the
// bit to the one-column form: the mean the Neumaier sum of the column in
// row order divided by n (0 without `center`); the norm the square root of
// the sum, in row order, of the squared deviations from the mean scaled by
// the power of two nearest below the largest of them, times that power.
// One column's sums are chains of dependent additions; the sixteen
// columns' chains run side by side, one column to a vector lane, so that
// each waits on its own last addition alone. Without `rescale` only the
// means are formed. Returns a mask with bit q set when the norms of columns
// 4q..4q+3 were written; a quad is left out (its norms not written) when
// one of its columns has a largest deviation that is 0 or not finite or the
// reciprocal of its power of two is not a double: those take the one-column
// form. The columns the caller takes next (as many, of n rows; null when
// there are none) are brought towards the cache meanwhile.
unsigned compute_column_group_statistics(double const* const* columns, long n, bool center, bool rescale,
                                         double* means, double* norms, double const* const* next_columns);

} // namespace telka::mbkcst
