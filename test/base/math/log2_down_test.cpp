/*
 * Checks that log2_down rounds down around powers of two: 1023 gives 9, while 1024 and 1025 both
 * give 10.
 */
#include "base/math/log2_down.hpp"

#include <gtest/gtest.h>

namespace telka::basmt {
namespace {

TEST(log2_down, is_the_floor_of_the_binary_logarithm) {
  struct case_t {
    long x, expected;
  };
  for (auto c : {case_t{1, 0}, case_t{2, 1}, case_t{3, 1}, case_t{1023, 9}, case_t{1024, 10}, case_t{1025, 10},
                 case_t{0x7fffffffffffffffL, 62}}) {
    EXPECT_EQ(log2_down(c.x), c.expected) << c.x;
  }
}

} // namespace
} // namespace telka::basmt
