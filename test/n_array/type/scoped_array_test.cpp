/*
 * Checks arrays whose memory comes from a scoped allocator: their shape, alignment, placement and
 * effect on the allocator's usage count. Empty arrays must leave that count unchanged.
 */
#include "n_array/type/scoped_array.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace telka {
namespace {

std::uintptr_t address(void const* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(scoped_array, takes_aligned_memory_of_the_shape_from_the_scope) {
  auto scope = make_scoped_allocator();
  auto before = scope.used();
  auto v = allocate_scoped_array<double, 1>(scope, {3});
  auto m = allocate_scoped_array<double, 2>(scope, {2, 5});
  EXPECT_EQ(v.extent(0), 3);
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m.columns(), 5);
  EXPECT_EQ(address(v.data()) % array_alignment, 0u);
  EXPECT_EQ(address(m.data()) % array_alignment, 0u);
  // The second array starts after the first one's elements.
  EXPECT_GE(address(m.data()), address(v.data() + 3));
  // Three plus ten doubles make 13; the bound is one-sided because alignment may add padding.
  EXPECT_GE(scope.used() - before, sizeof(double) * 13);
  for (long k = 0; k < m.size(); ++k) m[k] = static_cast<double>(k);
  // Filling v after m would expose an overlap; m(1, 4) is entry 1 + 2 * 4 = 9.
  v = 1.0;
  EXPECT_EQ(m(1, 4), 9.0);
}

TEST(scoped_array, zero_elements_take_no_memory) {
  auto scope = make_scoped_allocator();
  auto before = scope.used();
  auto v = allocate_scoped_array<double, 1>(scope, {0});
  // One zero extent is enough to skip the allocation, yet the other extent is still reported.
  auto m = allocate_scoped_array<long, 2>(scope, {4, 0});
  EXPECT_EQ(v.data(), nullptr);
  EXPECT_EQ(m.data(), nullptr);
  EXPECT_EQ(m.rows(), 4);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(scope.used(), before);
}

} // namespace
} // namespace telka
