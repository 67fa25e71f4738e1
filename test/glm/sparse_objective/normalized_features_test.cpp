#include "glm/sparse_objective/normalized_features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "model/preprocessing/feature_normalization.hpp"

namespace telka::glmc {
namespace {

// Features far from centred and of mixed scales, so that every value of the
// transform is rounded.
n_array<double, 2> raw_features(long n, long p) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-3.0, 7.0);
  n_array<double, 2> x(n, p);
  for (long f = 0; f < p; ++f)
    for (long s = 0; s < n; ++s) x(s, f) = (f + 1.5) * u(rng) + 10.0 * f;
  return x;
}

// Every value read from the request's matrix, the bias row's included, is
// the normalizer's transform to the bit, and a dot is the left-to-right sum
// over the transformed column.
TEST(normalized_features, values_are_the_transform_of_the_normalizer) {
  long n = 9, p = 3;
  auto x = raw_features(n, p);
  for (bool with_bias : {false, true}) {
    n_array<double, 1> means, scales;
    mdlpre::compute_feature_statistics(x.cview(), true, true, with_bias, means, scales);
    long variables = means.extent();
    n_array<double, 2> transformed(n, variables);
    mdlpre::apply_feature_transform(x.cview(), means.cview(), scales.cview(), with_bias, transformed.view());
    normalized_features features{.raw = x.cview(), .means = means.cview(), .scales = scales.cview()};
    ASSERT_EQ(features.rows(), variables);
    ASSERT_EQ(features.columns(), n);
    n_array<double, 1> d(n);
    for (long s = 0; s < n; ++s) d(s) = 0.3 * s - 1.1;
    for (long f = 0; f < variables; ++f) {
      EXPECT_EQ(features.is_bias(f), with_bias && f == p) << f;
      long count = 0;
      for_each_normalized_value(features, f, [&](long s, double v) {
        EXPECT_EQ(s, count++);
        EXPECT_EQ(v, transformed(s, f)) << f << " " << s;
      });
      EXPECT_EQ(count, n);
      double sum = 0.0;
      for (long s = 0; s < n; ++s) sum += transformed(s, f) * d(s);
      EXPECT_EQ(normalized_dot(features, f, d.cview()), sum) << f;
    }
  }
}

// Two dots at once, the bias row's and a feature with itself included, are
// each the single dot to the bit; so is a block of the samples.
TEST(normalized_features, paired_dots_and_sample_ranges_are_the_single_ones) {
  long n = 37, p = 4;
  auto x = raw_features(n, p);
  n_array<double, 1> means, scales;
  mdlpre::compute_feature_statistics(x.cview(), true, true, true, means, scales);
  normalized_features features{.raw = x.cview(), .means = means.cview(), .scales = scales.cview()};
  n_array<double, 1> d(n);
  for (long s = 0; s < n; ++s) d(s) = std::sin(0.7 * s) * (s % 5 + 0.25);
  struct pair_case {
    long f, g;
  };
  for (auto [f, g] : std::vector<pair_case>{{0, 1}, {2, 3}, {3, 0}, {1, 1}, {0, 4}, {4, 2}}) {
    double dot_f = 0.0, dot_g = 0.0;
    normalized_dot_pair(features, f, g, d.cview(), dot_f, dot_g);
    EXPECT_EQ(dot_f, normalized_dot(features, f, d.cview())) << f << " " << g;
    EXPECT_EQ(dot_g, normalized_dot(features, g, d.cview())) << f << " " << g;
  }
  for (long f = 0; f < features.rows(); ++f) {
    std::vector<double> whole, parts;
    for_each_normalized_value(features, f, [&](long, double v) { whole.push_back(v); });
    for (long first = 0; first < n; first += 10)
      for_each_normalized_value(features, f, first, std::min(n, first + 10), [&](long s, double v) {
        EXPECT_EQ(s, static_cast<long>(parts.size()));
        parts.push_back(v);
      });
    EXPECT_EQ(parts, whole) << f;
  }
}

} // namespace
} // namespace telka::glmc
