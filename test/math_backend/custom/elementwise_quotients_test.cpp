#include "math_backend/custom/elementwise_quotients.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dense_matrices.hpp"

namespace telka::mbkcst {
namespace {

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Counts on both sides of the four-wide lanes, signed values with a NaN and
// a negative zero among them: each entry is the plain expression's quotient
// to the bit, and entries past `count` are left alone.
TEST(elementwise_quotients, each_entry_is_the_plain_quotient) {
  for (long count : {0L, 3L, 4L, 9L}) {
    SCOPED_TRACE(count);
    auto from = testkit::random_matrix<double>(count + 1, 1, 41);
    auto divisor = testkit::random_matrix<double>(count + 1, 1, 42);
    if (count > 5) {
      from[1] = -std::numeric_limits<double>::quiet_NaN();
      from[5] = -0.0;
    }
    double mean = 0.3, scale = 1.7;
    std::vector<double> quotients(count + 1, 7.0), magnitudes(count + 1, 7.0), centred(count + 1, 7.0);
    divide_elements(from.data(), divisor.data(), count, quotients.data());
    divide_magnitudes(from.data(), divisor.data(), count, magnitudes.data());
    center_and_divide(from.data(), mean, scale, count, centred.data());
    for (long i = 0; i < count; ++i) {
      EXPECT_TRUE(same_bits(quotients[i], from[i] / divisor[i])) << i;
      EXPECT_TRUE(same_bits(magnitudes[i], std::fabs(from[i]) / divisor[i])) << i;
      EXPECT_TRUE(same_bits(centred[i], (from[i] - mean) / scale)) << i;
    }
    EXPECT_EQ(quotients[count], 7.0);
    EXPECT_EQ(magnitudes[count], 7.0);
    EXPECT_EQ(centred[count], 7.0);
  }
}

} // namespace
} // namespace telka::mbkcst
