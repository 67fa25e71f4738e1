#include "math_backend/custom/squared_distances.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dense_matrices.hpp"

namespace telka::mbkcst {
namespace {

// Point counts on both sides of the eight-wide lanes and a leading dimension
// past the rows: every distance is the scalar loop's sum, bit for bit (the
// lanes add each pair's squares in the same order), and nothing outside the
// n1 rows of each column is written.
TEST(compute_squared_distances, each_pair_is_the_plain_sum_in_coordinate_order) {
  for (long d : {0L, 1L, 3L, 10L}) {
    for (long n1 : {0L, 1L, 7L, 8L, 9L, 17L}) {
      SCOPED_TRACE(testing::Message() << "d " << d << " n1 " << n1);
      long n2 = 5, ldo = n1 + 3;
      auto x1 = testkit::random_matrix<double>(d, n1, 70 + static_cast<unsigned>(d + n1));
      auto x2 = testkit::random_matrix<double>(d, n2, 90 + static_cast<unsigned>(d + n1));
      std::vector<double> out(ldo * n2, std::nan(""));
      compute_squared_distances(x1.data(), d, n1, x2.data(), n2, out.data(), ldo);
      for (long j = 0; j < n2; ++j) {
        for (long i = 0; i < n1; ++i) {
          double s = 0.0;
          for (long k = 0; k < d; ++k) {
            double t = x1[k + i * d] - x2[k + j * d];
            s += t * t;
          }
          EXPECT_EQ(out[i + j * ldo], s) << i << ", " << j;
        }
        for (long i = n1; i < ldo; ++i) EXPECT_TRUE(std::isnan(out[i + j * ldo])) << i << ", " << j;
      }
    }
  }
}

// Integer coordinates: every square and sum is exact, so the distances are
// the closed form sum_k (i + k - j)^2 = d (i - j)^2 + 2 (i - j) S1 + S2 with
// S1 = sum k, S2 = sum k^2 over k < d, for points a_k = i + k and b_k = j.
TEST(compute_squared_distances, integer_points_give_the_exact_sums) {
  long d = 4, n1 = 11, n2 = 3;
  std::vector<double> x1(d * n1), x2(d * n2);
  for (long i = 0; i < n1; ++i)
    for (long k = 0; k < d; ++k) x1[k + i * d] = static_cast<double>(i + k);
  for (long j = 0; j < n2; ++j)
    for (long k = 0; k < d; ++k) x2[k + j * d] = static_cast<double>(j);
  std::vector<double> out(n1 * n2);
  compute_squared_distances(x1.data(), d, n1, x2.data(), n2, out.data(), n1);
  for (long j = 0; j < n2; ++j) {
    for (long i = 0; i < n1; ++i) {
      double e = static_cast<double>(i - j);
      EXPECT_EQ(out[i + j * n1], 4.0 * e * e + 2.0 * e * 6.0 + 14.0) << i << ", " << j;
    }
  }
}

} // namespace
} // namespace telka::mbkcst
