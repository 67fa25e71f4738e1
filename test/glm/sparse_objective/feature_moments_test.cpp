#include "glm/sparse_objective/feature_moments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "model/preprocessing/feature_normalization.hpp"

namespace telka::glmc {
namespace {

// The moments against sums in extended precision over the normalizer's
// transformed matrix (a plain double sum of 40001 terms is itself off by
// more than the tolerance), with
// and without a bias row, over fewer samples than one block and over
// several blocks with a short last one.
TEST(feature_moments, are_the_sums_over_the_transformed_features) {
  struct moment_case {
    long n, p;
    bool with_bias;
  };
  for (auto [n, p, with_bias] : {moment_case{7, 3, true}, moment_case{50, 4, false}, moment_case{40001, 3, true}}) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-2.0, 5.0);
    n_array<double, 2> x(n, p);
    n_array<double, 1> y(n);
    for (long s = 0; s < n; ++s) {
      y(s) = u(rng);
      for (long f = 0; f < p; ++f) x(s, f) = (f + 0.5) * u(rng) + 3.0 * f + 0.2 * y(s);
    }
    n_array<double, 1> means, scales;
    mdlpre::compute_feature_statistics(x.cview(), true, true, with_bias, means, scales);
    long rows = means.extent();
    n_array<double, 2> z(n, rows);
    mdlpre::apply_feature_transform(x.cview(), means.cview(), scales.cview(), with_bias, z.view());
    normalized_features features{.raw = x.cview(), .means = means.cview(), .scales = scales.cview()};
    feature_moments moments;
    form_feature_moments(moments, features, y.cview());
    ASSERT_EQ(moments.gram.rows(), rows);
    ASSERT_EQ(moments.target_products.extent(), rows);
    for (long f = 0; f < rows; ++f) {
      long double product = 0.0L;
      double scale = 0.0;
      for (long s = 0; s < n; ++s) {
        product += static_cast<long double>(z(s, f)) * y(s);
        scale += std::abs(z(s, f) * y(s));
      }
      EXPECT_NEAR(moments.target_products(f), static_cast<double>(product), 1e-13 * scale) << n << " " << f;
      for (long g = 0; g < rows; ++g) {
        long double gram = 0.0L;
        double size = 0.0;
        for (long s = 0; s < n; ++s) {
          gram += static_cast<long double>(z(s, f)) * z(s, g);
          size += std::abs(z(s, f) * z(s, g));
        }
        EXPECT_NEAR(gram_entry(moments, f, g), static_cast<double>(gram), 1e-13 * size) << n << " " << f << " " << g;
      }
    }
  }
}

} // namespace
} // namespace telka::glmc
