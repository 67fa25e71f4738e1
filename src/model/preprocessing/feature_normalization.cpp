#include "model/preprocessing/feature_normalization.hpp"

#include <cmath>
#include <stdexcept>

#include "base/assert/assert.hpp"
#include "linear_algebra/product/column_statistics.hpp"
#include "linear_algebra/product/elementwise_quotients.hpp"
#include "n_array/expression/reduction.hpp"

namespace telka::mdlpre {

void check_sample_counts(long feature_rows, long targets) {
  if (feature_rows != targets) throw std::invalid_argument("feature matrix and target vector differ in sample count");
  if (targets == 0) throw std::invalid_argument("no samples to normalize");
}

void compute_feature_statistics(n_array_view<double const, 2> X, bool center, bool rescale, bool with_bias,
                                n_array<double, 1>& means, n_array<double, 1>& scales) {
  long n = X.rows(), p = X.columns();
  long q = p + (with_bias ? 1 : 0);
  means.resize(q);
  scales.resize(q);
  long j = 0;
  for (; j + 4 <= p; j += 4) {
    double const* columns[4] = {X.column(j).data(), X.column(j + 1).data(), X.column(j + 2).data(),
                                X.column(j + 3).data()};
    double four_means[4], four_norms[4] = {};
    if (!linp::compute_four_column_statistics(columns, n, center, rescale, four_means, four_norms)) {
      for (int k = 0; k < 4; ++k)
        four_norms[k] = lino::compute_scaled_norm2(n_array_view<double const, 1>(columns[k], n), four_means[k]);
    }
    for (int k = 0; k < 4; ++k) {
      means[j + k] = four_means[k];
      // A constant column keeps its (centred) values; a NaN stays.
      scales[j + k] = !rescale || four_norms[k] == 0.0 ? 1.0 : four_norms[k];
    }
  }
  for (; j < p; ++j) {
    auto column = X.column(j);
    double mean = center ? naro::stable_sum_elements(column) / static_cast<double>(n) : 0.0;
    double scale = 1.0;
    if (rescale) {
      scale = lino::compute_scaled_norm2(column, mean);
      // A constant column keeps its (centred) values; a NaN stays.
      if (scale == 0.0) scale = 1.0;
    }
    means[j] = mean;
    scales[j] = scale;
  }
  if (with_bias) {
    means[p] = 0.0;
    // The bias column 1 / sqrt(n) has unit norm.
    scales[p] = std::sqrt(static_cast<double>(n));
  }
}

void apply_feature_transform(n_array_view<double const, 2> X, n_array_view<double const, 1> means,
                             n_array_view<double const, 1> scales, bool with_bias, n_array_view<double, 2> out) {
  long n = X.rows(), p = X.columns();
  TELKA_ASSERT(means.extent() == p + (with_bias ? 1 : 0));
  TELKA_ASSERT(out.rows() == n);
  TELKA_ASSERT(out.columns() == means.extent());
  if (with_bias) {
    double b = normalized_bias_value(scales(p));
    for (long i = 0; i < n; ++i) out(i, p) = b;
  }
  for (long j = 0; j < p; ++j)
    linp::center_and_divide(X.column(j).data(), means(j), scales(j), n, out.column(j).data());
}

} // namespace telka::mdlpre
