#include "math_backend/custom/lane_products.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dense_matrices.hpp"

namespace telka::mbkcst {
namespace {

// Parts of 3, 2 and 2 rows (a) and 3, 1 and 0 rows (b); every lane's result
// is bit for bit the plain dot product of its observation's part pair, and
// only the pair rows of each lane's column are written.
TEST(lane_products, equal_the_plain_dot_products_of_each_lane) {
  std::vector<long> a_offsets{0, 3, 5}, b_offsets{0, 3, 4};
  part_layout a{.parts = 3, .offsets = a_offsets.data(), .rows = 7};
  part_layout b{.parts = 3, .offsets = b_offsets.data(), .rows = 4};
  long pairs = 6, ldo = pairs + 1;
  for (long lanes : {4L, 16L}) {
    SCOPED_TRACE(lanes);
    auto ia = testkit::random_matrix<double>(lanes, a.rows, 21);
    auto ib = testkit::random_matrix<double>(lanes, b.rows, 22);
    std::vector<double> out(ldo * lanes, std::nan(""));
    if (lanes == 16) sixteen_lane_products(a, b, ia.data(), ib.data(), lanes, out.data(), ldo);
    else four_lane_products(a, b, ia.data(), ib.data(), lanes, out.data(), ldo);
    for (long c = 0; c < lanes; ++c) {
      long pair = 0;
      for (long i = 0; i < 3; ++i) {
        for (long j = i; j < 3; ++j, ++pair) {
          long wi = a.part_rows(i), wj = b.part_rows(j);
          double s = 0.0;
          for (long r = 0; r < wj; ++r)
            s += ib[c + lanes * (b_offsets[j] + r)] * ia[c + lanes * (a_offsets[i] + wi - wj + r)];
          EXPECT_EQ(out[pair + c * ldo], s) << c << ": " << i << "," << j;
        }
      }
      EXPECT_TRUE(std::isnan(out[pairs + c * ldo]));
    }
  }
}

} // namespace
} // namespace telka::mbkcst
