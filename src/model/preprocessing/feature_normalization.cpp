#include "model/preprocessing/feature_normalization.hpp"

#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "base/assert/assert.hpp"
#include "linear_algebra/product/elementwise_quotients.hpp"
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
// columns' chains run side by side instead, one column to a vector lane.
// The compensation's branch (which of the running sum and the term is the
// larger) follows the data and is mispredicted often: both corrections are
// formed and the lane's own one is selected, the same operations as the
// branch would run. The deviations are multiplied by the scale's
// reciprocal, which rounds the same exact quotient once as the division
// does; a column whose reciprocal is not a double, or whose largest
// deviation is 0 or not finite, takes the plain form. Also compiled for the
// wider vector units, chosen when the processor has them.
__attribute__((target_clones("avx2", "default"))) void compute_four_columns(double const* x0, double const* x1,
                                                                             double const* x2, double const* x3,
                                                                             long n, bool center, bool rescale,
                                                                             column_statistics* out) {
  using quad = double __attribute__((vector_size(4 * sizeof(double))));
  // The lambdas write in place: a vector returned by value would change the
  // calling convention between the clones.
  auto row = [&](long i, quad& v) { v = quad{x0[i], x1[i], x2[i], x3[i]}; };
  auto magnitude = [](quad const& v, quad& m) {
    m = quad{std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2]), std::fabs(v[3])};
  };
  quad mean = {0.0, 0.0, 0.0, 0.0};
  if (center) {
    // neumaier_sum::add in each lane.
    quad s = {0.0, 0.0, 0.0, 0.0}, c = {0.0, 0.0, 0.0, 0.0};
    for (long i = 0; i < n; ++i) {
      quad x, ms, mx;
      row(i, x);
      quad t = s + x;
      quad larger_sum = (s - t) + x, larger_term = (x - t) + s;
      magnitude(s, ms);
      magnitude(x, mx);
      c += ms >= mx ? larger_sum : larger_term;
      s = t;
    }
    mean = (s + c) / static_cast<double>(n);
  }
  for (int k = 0; k < 4; ++k) out[k].mean = mean[k];
  if (!rescale) return;
  // A NaN deviation compares false and leaves the largest as it was.
  quad largest = {-DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
  for (long i = 0; i < n; ++i) {
    quad x, e;
    row(i, x);
    magnitude(x - mean, e);
    largest = e > largest ? e : largest;
  }
  if (!(has_reciprocal_scale(largest[0]) && has_reciprocal_scale(largest[1]) && has_reciprocal_scale(largest[2]) &&
        has_reciprocal_scale(largest[3]))) {
    double const* columns[4] = {x0, x1, x2, x3};
    for (int k = 0; k < 4; ++k)
      out[k].norm = lino::compute_scaled_norm2(n_array_view<double const, 1>(columns[k], n), out[k].mean);
    return;
  }
  quad reciprocal;
  for (int k = 0; k < 4; ++k) reciprocal[k] = std::ldexp(1.0, -std::ilogb(largest[k]));
  quad squares = {0.0, 0.0, 0.0, 0.0};
  for (long i = 0; i < n; ++i) {
    quad x;
    row(i, x);
    quad d = (x - mean) * reciprocal;
    squares += d * d;
  }
  for (int k = 0; k < 4; ++k) out[k].norm = std::sqrt(squares[k]) * std::ldexp(1.0, std::ilogb(largest[k]));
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
    linp::center_and_divide(X.column(j).data(), means(j), scales(j), n, out.column(j).data());
}

} // namespace telka::mdlpre
