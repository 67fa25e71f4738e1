#include "model/preprocessing/feature_normalization.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/assert/assert.hpp"
#include "linear_algebra/product/backend_kernels.hpp"
#include "n_array/expression/reduction.hpp"

namespace telka::mdlpre {

void check_sample_counts(long feature_rows, long targets) {
  if (feature_rows != targets) throw std::invalid_argument("feature matrix and target vector differ in sample count");
  if (targets == 0) throw std::invalid_argument("no samples to normalize");
}

namespace {

// The statistics of every column and, given out, the transformed columns,
// a group of columns at a time. The columns past the last whole group fill a
// group with repeats of their first: the kernel's lanes are independent.
void take_feature_statistics(n_array_view<double const, 2> X, bool center, bool rescale, bool with_bias,
                             n_array<double, 1>& means, n_array<double, 1>& scales,
                             n_array_view<double, 2> const* out) {
  constexpr long width = linp::column_group_width;
  long n = X.rows(), p = X.columns();
  long q = p + (with_bias ? 1 : 0);
  means.resize(q);
  scales.resize(q);
  if (out != nullptr) {
    TELKA_ASSERT(out->rows() == n);
    TELKA_ASSERT(out->columns() == q);
  }
  // Each group's columns, and the next group's, for the kernel to bring in
  // while it works on these.
  auto group_columns = [&](long j, double const** columns) {
    long count = std::min(width, p - j);
    for (long k = 0; k < width; ++k) columns[k] = X.column(j + (k < count ? k : 0)).data();
  };
  double const* columns[width];
  double const* next[width];
  if (p > 0) group_columns(0, next);
  for (long j = 0; j < p; j += width) {
    long count = std::min(width, p - j);
    std::copy_n(next, width, columns);
    bool last = j + width >= p;
    if (!last) group_columns(j + width, next);
    double group_means[width], group_norms[width] = {};
    unsigned scaled = linp::compute_column_group_statistics(columns, n, center, rescale, group_means, group_norms,
                                                            last ? nullptr : next);
    for (long k = 0; k < count; ++k) {
      if (rescale && (scaled & (1u << (k / 4))) == 0)
        group_norms[k] = lino::compute_scaled_norm2(n_array_view<double const, 1>(columns[k], n), group_means[k]);
      means[j + k] = group_means[k];
      // A constant column keeps its (centred) values; a NaN stays.
      scales[j + k] = !rescale || group_norms[k] == 0.0 ? 1.0 : group_norms[k];
    }
    if (out != nullptr)
      for (long k = 0; k < count; ++k)
        linp::center_and_divide(columns[k], means[j + k], scales[j + k], n, out->column(j + k).data());
  }
  if (with_bias) {
    means[p] = 0.0;
    // The bias column 1 / sqrt(n) has unit norm.
    scales[p] = std::sqrt(static_cast<double>(n));
    if (out != nullptr) {
      double b = normalized_bias_value(scales[p]);
      for (long i = 0; i < n; ++i) (*out)(i, p) = b;
    }
  }
}

} // namespace

void compute_feature_statistics(n_array_view<double const, 2> X, bool center, bool rescale, bool with_bias,
                                n_array<double, 1>& means, n_array<double, 1>& scales) {
  take_feature_statistics(X, center, rescale, with_bias, means, scales, nullptr);
}

void compute_normalized_features(n_array_view<double const, 2> X, bool center, bool rescale, bool with_bias,
                                 n_array<double, 1>& means, n_array<double, 1>& scales,
                                 n_array_view<double, 2> out) {
  take_feature_statistics(X, center, rescale, with_bias, means, scales, &out);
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
