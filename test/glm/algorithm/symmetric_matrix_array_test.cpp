/*
 * Unpacks packed symmetric blocks into a three-index array and checks its products with a matrix,
 * a single vector and column pairs against values worked by hand. The tests share one packed
 * input.
 */
#include "glm/algorithm/symmetric_matrix_array.hpp"

#include <gtest/gtest.h>

namespace telka::glma {
namespace {

// Two 2 x 2 blocks [[1, 2], [2, 3]] and [[4, 5], [5, 6]].
n_array<double, 2> packed_blocks() {
  // A column holds one block in the order (0,0), (1,0), (1,1): 1, 2, 3 make the first block.
  n_array<double, 2> p(3, 2);
  for (long k = 0; k < 6; ++k) p[k] = k + 1.0;
  return p;
}

TEST(symmetric_matrix_array, unpack_writes_lower_triangles) {
  auto scope = make_scoped_allocator();
  auto p = packed_blocks();
  auto a = unpack_symmetric_matrix_array(scope, 2, p.cview());
  EXPECT_EQ(a(0, 0, 0), 1.0);
  EXPECT_EQ(a(1, 0, 0), 2.0);
  EXPECT_EQ(a(1, 1, 0), 3.0);
  EXPECT_EQ(a(0, 0, 1), 4.0);
  EXPECT_EQ(a(1, 0, 1), 5.0);
  EXPECT_EQ(a(1, 1, 1), 6.0);
}

TEST(symmetric_matrix_array, products_apply_each_block) {
  auto scope = make_scoped_allocator();
  auto p = packed_blocks();
  auto a = unpack_symmetric_matrix_array(scope, 2, p.cview());
  n_array<double, 2> b(2, 2);
  b(0, 0) = 1;
  b(1, 0) = 0;
  b(0, 1) = 1;
  b(1, 1) = -1;
  auto ab = compute_symmetric_matrix_array_product(scope, a, b.cview());
  // Block 1 times column 1: [[4, 5], [5, 6]] (1, -1) = (-1, -1).
  EXPECT_EQ(ab(0, 1, 1), -1.0);
  EXPECT_EQ(ab(1, 1, 1), -1.0);
  // Block 0 times column 0: [[1, 2], [2, 3]] (1, 0) = (1, 2), whose second entry is 2.
  EXPECT_EQ(ab(1, 0, 0), 2.0);
  auto av = compute_symmetric_matrix_array_product(scope, a, b.cview().column(1));
  EXPECT_EQ(av(0, 0), -1.0);
  EXPECT_EQ(av(1, 0), -1.0);
  // Block 1 gives (4 - 5, 5 - 6), block 0 gives (1 - 2, 2 - 3).
  EXPECT_EQ(av(0, 1), -1.0);
  // Pairs (0,0), (0,1), (1,1): A_0 b_0, A_0 b_1, A_1 b_1.
  auto sym = compute_symmetric_matrix_array_symmetric_product(scope, a, b.cview());
  ASSERT_EQ(sym.columns(), 3);
  EXPECT_EQ(sym(0, 0), 1.0);
  EXPECT_EQ(sym(1, 0), 2.0);
  EXPECT_EQ(sym(0, 1), -1.0);
  EXPECT_EQ(sym(1, 1), -1.0);
  EXPECT_EQ(sym(0, 2), -1.0);
  EXPECT_EQ(sym(1, 2), -1.0);
}

} // namespace
} // namespace telka::glma
