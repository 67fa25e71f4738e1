/*
 * Checks that weights small against the largest magnitude are removed in place, that the rest are
 * divided by their sum, and that the original positions are reported. The function shrinks both
 * views it is given, so their sizes tell how many weights were kept.
 */
#include "numeric/transform/drop_insignificant_weights.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace telka::numtr {
namespace {

TEST(drop_insignificant_weights, cases) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  struct drop_case {
    std::vector<double> weights;
    double relative;
    std::vector<double> kept;
    std::vector<long> indices;
  };
  for (auto const& c : {
           // The threshold is 0.01 * 0.5 = 0.005, so 0.001 goes. The rest sum to 0.4, and 0.5 /
           // 0.4 = 1.25.
           drop_case{{0.5, 0.001, -0.3, 0.2}, 0.01, {1.25, -0.75, 0.5}, {0, 2, 3}},
           drop_case{{0.5, 0.001, -0.3, 0.2}, 0.0, {0.5 / 0.401, 0.001 / 0.401, -0.3 / 0.401, 0.2 / 0.401}, {0, 1, 2, 3}},
           // |w| equal to the threshold stays.
           drop_case{{1.0, 0.5, 0.25}, 0.5, {1 / 1.5, 0.5 / 1.5}, {0, 1}},
           drop_case{{}, 0.1, {}, {}},
       }) {
    std::vector<double> w = c.weights;
    // No valid index is -1, so an entry left unwritten would show.
    std::vector<long> idx(w.size(), -1);
    n_array_view<double, 1> weights{w.data(), static_cast<long>(w.size())};
    n_array_view<long, 1> indices{idx.data(), static_cast<long>(idx.size())};
    drop_insignificant_weights(weights, indices, c.relative);
    ASSERT_EQ(weights.size(), static_cast<long>(c.kept.size()));
    ASSERT_EQ(indices.size(), static_cast<long>(c.kept.size()));
    for (long i = 0; i < weights.size(); ++i) {
      EXPECT_DOUBLE_EQ(weights[i], c.kept[i]);
      EXPECT_EQ(indices[i], c.indices[i]);
    }
  }
  // A NaN weight is kept (and makes the sum NaN).
  std::vector<double> w{1.0, nan, 1e-9};
  std::vector<long> idx(3);
  n_array_view<double, 1> weights{w.data(), 3};
  n_array_view<long, 1> indices{idx.data(), 3};
  drop_insignificant_weights(weights, indices, 0.01);
  // Only 1e-9 is dropped. Dividing by the NaN sum turns the first weight into NaN as well.
  ASSERT_EQ(weights.size(), 2);
  EXPECT_EQ(indices[1], 1);
  EXPECT_TRUE(std::isnan(weights[0]));
}

} // namespace
} // namespace telka::numtr
