#include "math_backend/custom/pairwise_products.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dense_matrices.hpp"

namespace telka::mbkcst {
namespace {

// Orders on both sides of the four-wide lanes, a leading dimension past the
// rows: each entry is one product, so the lanes give exactly x_e x_h.
TEST(compute_pairwise_products, every_pair_in_packed_order_for_each_column) {
  for (long p : {0L, 1L, 3L, 4L, 5L, 8L, 9L}) {
    SCOPED_TRACE(p);
    long ld = p + 2, count = 3, pairs = p * (p + 1) / 2;
    auto x = testkit::random_matrix<double>(ld, count, 40 + static_cast<unsigned>(p));
    std::vector<double> out(pairs * count + 1, std::nan(""));
    compute_pairwise_products(x.data(), ld, p, count, out.data());
    for (long i = 0; i < count; ++i) {
      for (long e = 0; e < p; ++e) {
        for (long h = e; h < p; ++h) {
          EXPECT_EQ(out[testkit::packed_pair(p, e, h) + i * pairs], x[e + i * ld] * x[h + i * ld])
              << i << ": " << e << "," << h;
        }
      }
    }
    // Nothing past the last column is written.
    EXPECT_TRUE(std::isnan(out.back()));
  }
}

} // namespace
} // namespace telka::mbkcst
