#pragma once

#include "n_array/type/n_array.hpp"

namespace telka::mdlpre {

// Column means and scales of a feature matrix X (n x p) and, with a bias,
// the entry of the appended bias column (mean 0, scale sqrt(n)); means and
// scales get p (+ 1) entries. X has at least one row (check_sample_counts).
void compute_feature_statistics(n_array_view<double const, 2> X, bool center, bool rescale, bool with_bias,
                                n_array<double, 1>& means, n_array<double, 1>& scales);

// Both of the above in one pass over X: the statistics of a few columns at
// a time, then their transformed values into out (n x (p + 1) with a bias,
// else n x p) while the columns are still in cache, so that X is read from
// memory once. The same numbers, to the bit, as the two steps.
void compute_normalized_features(n_array_view<double const, 2> X, bool center, bool rescale, bool with_bias,
                                 n_array<double, 1>& means, n_array<double, 1>& scales,
                                 n_array_view<double, 2> out);

// One normalized feature value and the bias column's: every reader of the
// normalized features forms them so, to the bit.
inline double normalized_feature_value(double x, double mean, double scale) { return (x - mean) / scale; }
inline double normalized_bias_value(double scale) { return 1.0 / scale; }

// out (n x means.extent()) = (X[i, j] - mean_j) / scale_j, and 1 / scale_p
// in the bias column when there is one.
void apply_feature_transform(n_array_view<double const, 2> X, n_array_view<double const, 1> means,
                             n_array_view<double const, 1> scales, bool with_bias, n_array_view<double, 2> out);

// A normalizer needs one target per feature row and at least one sample:
// with none there is nothing to take a mean of. Throws std::invalid_argument.
void check_sample_counts(long feature_rows, long targets);

} // namespace telka::mdlpre
