/*
 * Checks the count of zero bits above the highest set bit: 0xff fills 8 of 64, leaving 56.
 */
#include "base/bit/count_leading_zeros.hpp"

#include <gtest/gtest.h>

namespace telka::basbt {
namespace {

TEST(count_leading_zeros, counts_over_a_64_bit_word) {
  EXPECT_EQ(count_leading_zeros(1), 63);
  EXPECT_EQ(count_leading_zeros(2), 62);
  EXPECT_EQ(count_leading_zeros(0xff), 56);
  EXPECT_EQ(count_leading_zeros(1L << 62), 1);
  EXPECT_EQ(count_leading_zeros(-1), 0);
}

} // namespace
} // namespace telka::basbt
