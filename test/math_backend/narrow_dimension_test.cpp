/*
 * Checks that sizes meant for 32-bit arguments keep their value or panic, and that a leading
 * dimension of zero is raised to one.
 */
#include "math_backend/narrow_dimension.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/system/panic.hpp"

namespace telka::mbk {
namespace {

TEST(narrow_dimension, leading_dimensions_are_at_least_one) {
  EXPECT_EQ(leading_dimension(0), 1);
  EXPECT_EQ(leading_dimension(1), 1);
  EXPECT_EQ(leading_dimension(7), 7);
}

TEST(narrow_dimension, values_beyond_32_bits_are_a_panic) {
  EXPECT_EQ(narrow_dimension(std::numeric_limits<int>::max()), std::numeric_limits<int>::max());
  bassy::panic_recovery_scope scope;
  // 2^31 is one past the largest int, 2147483647.
  EXPECT_THROW(narrow_dimension(std::int64_t{1} << 31), bassy::panic_error);
}

} // namespace
} // namespace telka::mbk
