#include "math_backend/custom/pair_panels.hpp"

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dense_matrices.hpp"
#include "testing/rounding.hpp"

namespace telka::mbkcst {
namespace {

struct panel_case {
  long p, n, count;
};

// Names the case by its fields: the record's padding bytes would otherwise
// go into the test's name.
void PrintTo(panel_case const& c, std::ostream* out) { *out << "p=" << c.p << " n=" << c.n << " count=" << c.count; }

// Pair counts on both sides of whole panels (p = 3: 6 pairs; 4: 10; 15:
// 120), observation counts on both sides of the sums' runs of 256, weight
// row counts on both sides of the blocks of six (every count of rows in the
// last block), and one case large enough for the
// pieces to be shared out to several threads when the library has them.
class pair_panels : public ::testing::TestWithParam<panel_case> {};

// A term's products and the sum of n terms: error at most gamma_(n+2) times
// the sum of the magnitudes of the terms, whatever the order (u = 2^-53).
double gamma_bound(long terms) { return testkit::gamma(terms + 2); }

TEST_P(pair_panels, hold_the_pairwise_products_and_give_their_sums) {
  auto [p, n, count] = GetParam();
  long ldx = p + 2, pairs = p * (p + 1) / 2, panel_count = pair_panel_count(pairs);
  auto x = testkit::random_matrix<double>(ldx, n, 3 + static_cast<unsigned>(p));
  std::vector<double> panels(static_cast<std::size_t>(pair_panel_width * n * panel_count + 1), 7.0);
  compute_pair_panels(x.data(), ldx, p, n, panels.data());
  auto xe = [&](long f, long i) { return x[static_cast<std::size_t>(f + i * ldx)]; };
  auto entry = [&](long pair, long i) {
    return panels[static_cast<std::size_t>((pair / 8) * 8 * n + 8 * i + pair % 8)];
  };
  std::vector<long> first(static_cast<std::size_t>(pairs)), second(static_cast<std::size_t>(pairs));
  for (long e = 0, f = 0; e < p; ++e)
    for (long h = e; h < p; ++h, ++f) first[static_cast<std::size_t>(f)] = e, second[static_cast<std::size_t>(f)] = h;
  for (long i = 0; i < n; ++i) {
    for (long f = 0; f < pairs; ++f)
      ASSERT_EQ(entry(f, i), xe(first[static_cast<std::size_t>(f)], i) * xe(second[static_cast<std::size_t>(f)], i));
    for (long f = pairs; f < panel_count * 8; ++f) ASSERT_EQ(entry(f, i), 0.0);
  }
  EXPECT_EQ(panels.back(), 7.0);

  // Weighted sums: weights of either sign stored column after column, as the
  // packed link blocks are.
  auto w = testkit::random_matrix<double>(count, n, 11 + static_cast<unsigned>(n));
  long ldo = pairs + 3;
  double const nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> sums(static_cast<std::size_t>(ldo * count), nan);
  compute_pair_panel_weighted_sums(panels.data(), pairs, n, w.data(), 1, count, count, sums.data(), ldo);
  for (long k = 0; k < count; ++k) {
    for (long f = 0; f < ldo; ++f) {
      double got = sums[static_cast<std::size_t>(f + k * ldo)];
      if (f >= pairs) {
        EXPECT_TRUE(std::isnan(got)) << "padding " << f << ", " << k;
        continue;
      }
      double plain = 0.0;
      long double exact = 0.0L, magnitude = 0.0L;
      for (long i = 0; i < n; ++i) {
        double weight = w[static_cast<std::size_t>(k + i * count)];
        plain += entry(f, i) * weight;
        long double term = static_cast<long double>(entry(f, i)) * weight;
        exact += term;
        magnitude += std::fabs(term);
      }
      // The plain order, one product and one addition per term: the same bits.
      EXPECT_EQ(got, plain) << f << ", " << k;
      EXPECT_LE(std::fabs(got - static_cast<double>(exact)), gamma_bound(n) * static_cast<double>(magnitude));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(shapes, pair_panels,
                         ::testing::Values(panel_case{1, 5, 1}, panel_case{3, 1, 2}, panel_case{4, 97, 7},
                                           panel_case{15, 256, 6}, panel_case{15, 257, 13},
                                           panel_case{51, 300, 5}, panel_case{51, 4000, 55},
                                           panel_case{15, 100, 9}, panel_case{15, 100, 10},
                                           panel_case{51, 300, 45}));

} // namespace
} // namespace telka::mbkcst
