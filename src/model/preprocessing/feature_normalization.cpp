#include "model/preprocessing/feature_normalization.hpp"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/assert/assert.hpp"
#include "n_array/expression/reduction.hpp"

namespace telka::mdlpre {

void check_sample_counts(long feature_rows, long targets) {
  if (feature_rows != targets) throw std::invalid_argument("feature matrix and target vector differ in sample count");
  if (targets == 0) throw std::invalid_argument("no samples to normalize");
}

namespace {

// A feature column's mean and norm (before a norm of 0 becomes a scale of 1).
struct column_statistics {
  double mean;
  double norm;
};

// Whether the power of two nearest below a column's largest deviation has a
// reciprocal that is a double (and the deviations are scaled at all).
bool has_reciprocal_scale(double largest) {
  return largest > 0.0 && largest <= DBL_MAX && std::ilogb(largest) >= -1023;
}

// The means (Neumaier sums over the rows in order, divided by n) and norms
// (lino::compute_scaled_norm2: sqrt of the sum over the rows, in order, of
// the squared deviations scaled by the power of two nearest below the
// largest of them) of the four columns x0..x3 of n rows, equal to the bit
// to those of each column alone. One column's sums are chains of dependent
// additions, the column in the cache long before they end: the four
// columns' chains run side by side instead. The deviations are multiplied
// by the scale's reciprocal, which rounds the same exact quotient once as
// the division does; a column whose reciprocal is not a double, or whose
// largest deviation is 0 or not finite, takes the plain form.
void compute_four_columns(double const* x0, double const* x1, double const* x2, double const* x3, long n, bool center,
                          bool rescale, column_statistics* out) {
  double mean0 = 0.0, mean1 = 0.0, mean2 = 0.0, mean3 = 0.0;
  if (center) {
    neumaier_sum s0, s1, s2, s3;
    for (long i = 0; i < n; ++i) {
      s0.add(x0[i]);
      s1.add(x1[i]);
      s2.add(x2[i]);
      s3.add(x3[i]);
    }
    double count = static_cast<double>(n);
    mean0 = s0.result() / count, mean1 = s1.result() / count, mean2 = s2.result() / count;
    mean3 = s3.result() / count;
  }
  out[0].mean = mean0, out[1].mean = mean1, out[2].mean = mean2, out[3].mean = mean3;
  if (!rescale) return;
  double l0 = -DBL_MAX, l1 = -DBL_MAX, l2 = -DBL_MAX, l3 = -DBL_MAX;
  for (long i = 0; i < n; ++i) {
    double e0 = std::fabs(x0[i] - mean0), e1 = std::fabs(x1[i] - mean1);
    double e2 = std::fabs(x2[i] - mean2), e3 = std::fabs(x3[i] - mean3);
    if (e0 > l0) l0 = e0;
    if (e1 > l1) l1 = e1;
    if (e2 > l2) l2 = e2;
    if (e3 > l3) l3 = e3;
  }
  double largest[4] = {l0, l1, l2, l3};
  if (!(has_reciprocal_scale(l0) && has_reciprocal_scale(l1) && has_reciprocal_scale(l2) &&
        has_reciprocal_scale(l3))) {
    double const* columns[4] = {x0, x1, x2, x3};
    for (int k = 0; k < 4; ++k)
      out[k].norm = lino::compute_scaled_norm2(n_array_view<double const, 1>(columns[k], n), out[k].mean);
    return;
  }
  double r0 = std::ldexp(1.0, -std::ilogb(l0)), r1 = std::ldexp(1.0, -std::ilogb(l1));
  double r2 = std::ldexp(1.0, -std::ilogb(l2)), r3 = std::ldexp(1.0, -std::ilogb(l3));
  double q0 = 0.0, q1 = 0.0, q2 = 0.0, q3 = 0.0;
  for (long i = 0; i < n; ++i) {
    double d0 = (x0[i] - mean0) * r0, d1 = (x1[i] - mean1) * r1;
    double d2 = (x2[i] - mean2) * r2, d3 = (x3[i] - mean3) * r3;
    q0 += d0 * d0;
    q1 += d1 * d1;
    q2 += d2 * d2;
    q3 += d3 * d3;
  }
  double squares[4] = {q0, q1, q2, q3};
  for (int k = 0; k < 4; ++k) out[k].norm = std::sqrt(squares[k]) * std::ldexp(1.0, std::ilogb(largest[k]));
}

// to[i] = normalized_feature_value(from[i], mean, scale) for the n rows.
// The pass is bound by its divisions: four at a time in one vector
// division, also compiled for the wider vector units, chosen when the
// processor has them (each quotient is the same correctly rounded one).
__attribute__((target_clones("avx2", "default"))) void normalize_column(double const* from, long n, double mean,
                                                                         double scale, double* to) {
  using quad = double __attribute__((vector_size(4 * sizeof(double))));
  long i = 0;
  for (; i + 4 <= n; i += 4) {
    quad v;
    std::memcpy(&v, from + i, sizeof v);
    v = (v - mean) / scale;
    std::memcpy(to + i, &v, sizeof v);
  }
  for (; i < n; ++i) to[i] = normalized_feature_value(from[i], mean, scale);
}

} // namespace

void compute_feature_statistics(n_array_view<double const, 2> X, bool center, bool rescale, bool with_bias,
                                n_array<double, 1>& means, n_array<double, 1>& scales) {
  long n = X.rows(), p = X.columns();
  long q = p + (with_bias ? 1 : 0);
  means.resize(q);
  scales.resize(q);
  long j = 0;
  for (; j + 4 <= p; j += 4) {
    column_statistics four[4];
    compute_four_columns(X.column(j).data(), X.column(j + 1).data(), X.column(j + 2).data(), X.column(j + 3).data(), n,
                         center, rescale, four);
    for (int k = 0; k < 4; ++k) {
      means[j + k] = four[k].mean;
      // A constant column keeps its (centred) values; a NaN stays.
      scales[j + k] = !rescale || four[k].norm == 0.0 ? 1.0 : four[k].norm;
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
    normalize_column(X.column(j).data(), n, means(j), scales(j), out.column(j).data());
}

} // namespace telka::mdlpre
