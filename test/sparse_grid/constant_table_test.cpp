#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "sparse_grid/node_table.hpp"
#include "sparse_grid/weight_table.hpp"

namespace telka {
namespace {

double const pi = 3.141592653589793;


long level_start(int l) { return (1L << (l - 3)) + 1; }

TEST(node_table, holds_the_half_values_of_every_level) {
  auto const h = sgdb::node_table_v;
  ASSERT_EQ(h.size(), 8193);
  EXPECT_EQ(h[0], 0.0);
  EXPECT_EQ(h[1], 1.0);
  // cos(pi / 4) = sqrt(1/2), whose correct rounding sqrt gives.
  EXPECT_EQ(h[2], std::sqrt(0.5));
  for (int l = 3; l <= 15; ++l) {
    long count = 1L << (l - 3);
    for (long k = 1; k <= count; ++k) {
      double v = h[level_start(l) + k - 1];
      double direct = std::cos((2 * k - 1) * pi / std::ldexp(1.0, l - 1));
      // The direct cosine carries the rounding of its argument.
      ASSERT_NEAR(v, direct, 2.5e-16) << "level " << l << " k " << k;
      if (k > 1) {
        ASSERT_LT(v, h[level_start(l) + k - 2]);
      }
    }
  }
  EXPECT_EQ(level_start(15) + (1L << 12), h.size());
}

TEST(node_table, gives_the_nodes_of_levels_three_and_four) {
  auto const h = sgdb::node_table_v;
  EXPECT_DOUBLE_EQ((1 - h[2]) / 2, 0.1464466094067262);
  EXPECT_DOUBLE_EQ((1 + h[2]) / 2, 0.8535533905932737);
  std::vector<double> level4{(1 - h[3]) / 2, (1 - h[4]) / 2, (1 + h[4]) / 2, (1 + h[3]) / 2};
  std::vector<double> expected{0.03806023374435663, 0.3086582838174551, 0.6913417161825449, 0.9619397662556434};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(level4[i], expected[i]);
}

long block_start(int l) { return l == 1 ? 0 : l + (1L << (l - 2)) - 2; }

// The nodes and weights of rule l in block order, each pair of mirrored
// nodes listed twice.
void expand_rule(int l, std::vector<double>& x, std::vector<double>& w) {
  auto const h = sgdb::node_table_v;
  auto const t = sgdq::weight_table_v;
  long b = block_start(l);
  x = {0.5};
  w = {t[b]};
  if (l == 1) return;
  x.insert(x.end(), {0.0, 1.0});
  w.insert(w.end(), {t[b + 1], t[b + 1]});
  for (int j = 3; j <= l; ++j) {
    long count = 1L << (j - 3);
    for (long k = 0; k < count; ++k) {
      double c = h[level_start(j) + k];
      double v = t[b + count + 1 + k];
      x.insert(x.end(), {(1 - c) / 2, (1 + c) / 2});
      w.insert(w.end(), {v, v});
    }
  }
}

TEST(weight_table, holds_the_small_rules_exactly) {
  auto const t = sgdq::weight_table_v;
  ASSERT_EQ(t.size(), 16398);
  EXPECT_EQ(t[0], 1.0);
  // Simpson's rule on [0, 1], then the five-point rule; IEEE division rounds
  // correctly, so the quotients are the correctly rounded values.
  EXPECT_EQ(t[1], 2.0 / 3.0);
  EXPECT_EQ(t[2], 1.0 / 6.0);
  EXPECT_EQ(t[3], 2.0 / 5.0);
  EXPECT_EQ(t[4], 1.0 / 30.0);
  EXPECT_EQ(t[5], 4.0 / 15.0);
  EXPECT_EQ(block_start(15) + (1L << 13) + 1, t.size());
}

TEST(weight_table, every_rule_sums_to_one_and_integrates_its_polynomials_exactly) {
  for (int l = 1; l <= 15; ++l) {
    std::vector<double> x, w;
    expand_rule(l, x, w);
    ASSERT_EQ(static_cast<long>(x.size()), l == 1 ? 1 : (1L << (l - 1)) + 1);
    double sum = 0;
    for (double v : w) {
      ASSERT_GT(v, 0.0);
      sum += v;
    }
    EXPECT_NEAR(sum, 1.0, 1e-13) << "rule " << l;
    // The rule on 2^(l-1) + 1 nodes integrates (2x - 1)^a exactly up to
    // degree 2^(l-1) + 1 (odd degrees by symmetry); checked up to 41.
    long degree = l == 1 ? 1 : std::min((1L << (l - 1)) + 1, 41L);
    for (long a = 0; a <= degree; ++a) {
      double q = 0;
      for (std::size_t i = 0; i < x.size(); ++i) q += w[i] * std::pow(2 * x[i] - 1, static_cast<double>(a));
      double exact = a % 2 == 1 ? 0.0 : 1.0 / (a + 1);
      EXPECT_NEAR(q, exact, 1e-13) << "rule " << l << " degree " << a;
    }
  }
}

} // namespace
} // namespace telka
