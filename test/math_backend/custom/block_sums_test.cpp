#include "math_backend/custom/block_sums.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "testing/dense_matrices.hpp"

namespace telka::mbkcst {
namespace {

// Whatever the vector width the processor gives the kernel, each sum is bit
// for bit the plain sum over the columns in order; the columns are read at
// their stride only.
TEST(accumulate_block_sums, equal_the_plain_sums_over_the_columns_in_order) {
  constexpr long block = block_sum_observations;
  for (long np : {0L, 1L, 7L}) {
    SCOPED_TRACE(np);
    long stride = block + 5;
    auto z = testkit::random_matrix<double>(block, np, 3 + static_cast<unsigned>(np), stride);
    for (long k = 0; k < np; ++k)
      for (long i = block; i < stride; ++i) z[i + k * stride] = 1e300;
    auto coefficients = testkit::random_matrix<double>(6, np, 9);
    double out[6][block];
    accumulate_block_sums(z.data(), stride, np, coefficients.data(), out);
    for (long i = 0; i < block; ++i) {
      double expected[6] = {};
      for (long k = 0; k < np; ++k) {
        double zi = z[i + k * stride];
        for (long j = 0; j < 3; ++j) expected[j] += zi * coefficients[j + 6 * k];
        for (long j = 3; j < 6; ++j) expected[j] += zi * zi * coefficients[j + 6 * k];
      }
      for (long j = 0; j < 6; ++j) EXPECT_EQ(out[j][i], expected[j]) << j << ", " << i;
    }
  }
}

} // namespace
} // namespace telka::mbkcst
