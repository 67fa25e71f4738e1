#pragma once

#include <utility>

#include "model/preprocessing/feature_normalization.hpp"
#include "n_array/type/n_array_view.hpp"

// The normalized features of a sparse fit, read from the request's feature
// matrix where they are needed instead of kept as a matrix of their own: a
// region copies the rows its on weights read, the off weights' constraints
// read one feature at a time, and neither needs all p' x n values at once.
namespace telka::glmc {

struct feature_moments;

// Feature f of sample s is (X(s, f) - mean_f) / scale_f for the p columns
// of X; with a bias (p' = p + 1 means and scales) feature p is 1 / scale_p.
// The values are those of the normalizer's transform, bit for bit.
struct normalized_features {
  n_array_view<double const, 2> raw;     // X, n x p, as sent
  n_array_view<double const, 1> means;   // p'
  n_array_view<double const, 1> scales;  // p'
  // The fit's Gram matrix of these features and their products with the
  // targets, for a squared-error fit that formed them (feature_moments.hpp);
  // null otherwise.
  feature_moments const* moments = nullptr;

  long rows() const { return means.extent(); }
  long columns() const { return raw.rows(); }
  bool is_bias(long f) const { return f >= raw.columns(); }
};

// Calls visit(s, value) for feature f of the samples s = first .. end - 1
// in order.
template <class Visit>
void for_each_normalized_value(normalized_features const& x, long f, long first, long end, Visit&& visit) {
  if (x.is_bias(f)) {
    double b = mdlpre::normalized_bias_value(x.scales(f));
    for (long s = first; s < end; ++s) visit(s, b);
    return;
  }
  double const* column = x.raw.data() + f * x.raw.leading_dimension();
  double mean = x.means(f), scale = x.scales(f);
  // Two samples per division, each lane with the single value's operations
  // (a correctly rounded subtraction and division): the same bits, at half
  // the divisions' cost.
  using pair = double __attribute__((vector_size(2 * sizeof(double))));
  pair means = {mean, mean}, scales = {scale, scale};
  long s = first;
  for (; s + 1 < end; s += 2) {
    pair raw = {column[s], column[s + 1]};
    pair value = (raw - means) / scales;
    visit(s, value[0]);
    visit(s + 1, value[1]);
  }
  for (; s < end; ++s) visit(s, mdlpre::normalized_feature_value(column[s], mean, scale));
}

// The same for every sample.
template <class Visit>
void for_each_normalized_value(normalized_features const& x, long f, Visit&& visit) {
  for_each_normalized_value(x, f, 0, x.columns(), std::forward<Visit>(visit));
}

// sum over s of feature f times d(s), left to right over the samples.
inline double normalized_dot(normalized_features const& x, long f, n_array_view<double const, 1> d) {
  double sum = 0.0;
  for_each_normalized_value(x, f, [&](long s, double v) { sum += v * d(s); });
  return sum;
}

// normalized_dot of features f and g at once, each the same bits as alone:
// the two features' values are formed in the two lanes of one vector, so
// that one division serves both (the division bounds the single dot).
inline void normalized_dot_pair(normalized_features const& x, long f, long g, n_array_view<double const, 1> d,
                                double& dot_f, double& dot_g) {
  if (x.is_bias(f) || x.is_bias(g)) {
    dot_f = normalized_dot(x, f, d);
    dot_g = normalized_dot(x, g, d);
    return;
  }
  using pair = double __attribute__((vector_size(2 * sizeof(double))));
  long n = x.columns();
  double const* column_f = x.raw.data() + f * x.raw.leading_dimension();
  double const* column_g = x.raw.data() + g * x.raw.leading_dimension();
  pair mean = {x.means(f), x.means(g)}, scale = {x.scales(f), x.scales(g)}, sum = {0.0, 0.0};
  for (long s = 0; s < n; ++s) {
    pair raw = {column_f[s], column_g[s]};
    pair ds = {d(s), d(s)};
    sum += (raw - mean) / scale * ds;
  }
  dot_f = sum[0];
  dot_g = sum[1];
}

} // namespace telka::glmc
