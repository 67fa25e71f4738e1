/*
 * Tests kernels on symmetric matrices stored as packed lower triangles, column by column, so order
 * 3 takes six values. The kernels combine such operands with each other or with a general matrix
 * and add alpha times the product to beta times a destination, which is either packed or a full
 * column-major array. The fixture holds the operands shared by the order 3 tests, and each test
 * gets a fresh copy, so updates in place do not carry over.
 */
#include "math_backend/custom/packed_symmetric_kernels.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dense_matrices.hpp"

namespace telka::mbkcst {
namespace {

using bast::matrix_diagonal_fill_t;
using testkit::column_major;

void expect_values(std::vector<double> const& actual, std::vector<double> const& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-13) << "entry " << i;
}

// The 99 above the diagonal must not reach the packed result.
TEST(lower_triangular_pack, beta_zero_discards_the_destination) {
  auto source = column_major({{1, 99}, {2, 3}});
  std::vector<double> packed(3, std::nan(""));
  lower_triangular_pack(packed.data(), 2, source.data(), 2, 0.0);
  EXPECT_EQ(packed, (std::vector<double>{1, 2, 3}));
}

TEST(lower_triangular_pack, non_zero_beta_keeps_nan) {
  auto source = column_major({{1, 99, 0}, {2, 3, 0}}, 3);
  std::vector<double> packed{std::nan(""), 10, 20};
  // The source stride is 3, so entry (1, 1) is read at index 4. The finite sums are 10 + 2 = 12
  // and 20 + 3 = 23.
  lower_triangular_pack(packed.data(), 2, source.data(), 3, 1.0);
  EXPECT_TRUE(std::isnan(packed[0]));
  EXPECT_EQ(packed[1], 12);
  EXPECT_EQ(packed[2], 23);
}

TEST(packed_kernels, square_of_the_two_by_two_example) {
  // [[1, 2], [2, 3]] squared is [[5, 8], [8, 13]].
  std::vector<double> a{1, 2, 3}, c(3, std::nan(""));
  pdx_symmetric_square(c.data(), 2, 1.0, a.data(), 0.0);
  EXPECT_EQ(c, (std::vector<double>{5, 8, 13}));
}

// The operands below, and every expected value, come from numpy:
// A = [[2,1,0],[1,3,-1],[0,-1,4]], B = [[1,-2,.5],[-2,0,1],[.5,1,2]],
// X = [[1,2,3],[0,-1,1],[2,0,1]], packed C0 = (.5,.25,-1,2,1,-3),
// G = [[1,-1,0],[2,.5,1],[0,3,-2]], alpha = 1.5, beta = 0.5.
class packed_kernels_numpy : public testing::Test {
protected:
  std::vector<double> a{2, 1, 0, 3, -1, 4};
  std::vector<double> b{1, -2, 0.5, 0, 1, 2};
  // The entries of b below the diagonal without the diagonal itself, the layout used with the zero
  // and unit fills.
  std::vector<double> b_strict{-2, 0.5, 1};
  std::vector<double> x = column_major({{1, 2, 3}, {0, -1, 1}, {2, 0, 1}});
  std::vector<double> c{0.5, 0.25, -1, 2, 1, -3};
  std::vector<double> g = column_major({{1, -1, 0}, {2, 0.5, 1}, {0, 3, -2}});
  double alpha = 1.5;
  double beta = 0.5;
};

TEST_F(packed_kernels_numpy, square) {
  // Entry (0, 0) of the square is 2*2 + 1*1 = 5, giving 1.5*5 + 0.5*0.5 = 7.75.
  pdx_symmetric_square(c.data(), 3, alpha, a.data(), beta);
  expect_values(c, {7.75, 7.625, -2, 17.5, -10, 24});
}

TEST_F(packed_kernels_numpy, product_with_stored_zero_and_unit_diagonals) {
  auto stored = g;
  // The destination g also supplies the beta term. The diagonal of b is (1, 0, 2), so the stored
  // result matches the unit one in column 0 and the zero one in column 1; the last column tells
  // all three fills apart, with 9.5, -2.5 and 3.5 at its end.
  inplace_pdx_symmetric2_product(stored.data(), 3, 3, alpha, a.data(), b.data(), matrix_diagonal_fill_t::stored, beta);
  expect_values(stored, {0.5, -7.25, 6, -6.5, -4.25, 7.5, 3, 2.75, 9.5});
  auto zero = g;
  inplace_pdx_symmetric2_product(zero.data(), 3, 3, alpha, a.data(), b_strict.data(), matrix_diagonal_fill_t::zero,
                                 beta);
  expect_values(zero, {-2.5, -8.75, 6, -6.5, -4.25, 7.5, 3, 5.75, -2.5});
  auto unit = g;
  inplace_pdx_symmetric2_product(unit.data(), 3, 3, alpha, a.data(), b_strict.data(), matrix_diagonal_fill_t::unit,
                                 beta);
  expect_values(unit, {0.5, -7.25, 6, -5, 0.25, 6, 3, 4.25, 3.5});
}

TEST_F(packed_kernels_numpy, product_into_a_padded_destination) {
  // A leading dimension of 4 adds one row below the matrix, and its -42 must survive the call.
  std::vector<double> padded(4 * 3, -42.0);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) padded[i + 4 * j] = g[i + 3 * j];
  inplace_pdx_symmetric2_product(padded.data(), 4, 3, alpha, a.data(), b.data(), matrix_diagonal_fill_t::stored, beta);
  EXPECT_NEAR(padded[1], -7.25, 1e-13);
  EXPECT_NEAR(padded[4 + 1], -4.25, 1e-13);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(padded[3 + 4 * j], -42.0);
}

TEST_F(packed_kernels_numpy, triangle_of_the_product) {
  // The product of two symmetric matrices is generally not symmetric: entry (1, 0) is -5.5 but (0,
  // 1) is -4. The lower one is kept, giving 1.5 * -5.5 + 0.5*0.25 = -8.125.
  pdx_symmetric3_rank_update(c.data(), 3, alpha, a.data(), b.data(), beta);
  expect_values(c, {0.25, -8.125, 5.5, -3.5, 6.5, 9});
}

TEST_F(packed_kernels_numpy, triangle_of_the_product_with_a_transposed_factor) {
  // The general factor enters transposed: entry (1, 0) pairs row 1 of A with row 0 of X, 1*1 + 3*2
  // - 1*3 = 4, and 1.5*4 + 0.125 = 6.125.
  pdx_symmetric2_rank_update(c.data(), 3, alpha, a.data(), x.data(), 3, beta);
  expect_values(c, {6.25, 6.125, 14.5, -5, 8, 4.5});
}

TEST_F(packed_kernels_numpy, rank_two_update_with_a_general_matrix) {
  // The transpose of the product is added too, so a diagonal entry counts twice: 1.5 * (4 + 4) +
  // 0.25 = 12.25.
  pdx_symmetric2_rank2_update(c.data(), 3, alpha, a.data(), x.data(), 3, beta);
  expect_values(c, {12.25, 4.625, 20.5, -11, 9.5, 10.5});
}

TEST_F(packed_kernels_numpy, rank_two_update_of_two_packed_matrices) {
  // Entry (1, 0) sums both orders of the product, -5.5 and -4, giving 1.5 * -9.5 + 0.125 =
  // -14.125.
  pdx_symmetric3_rank2_update(c.data(), 3, alpha, a.data(), b.data(), beta);
  expect_values(c, {0.25, -14.125, 8.5, -8, 8.75, 19.5});
}

TEST(packed_kernels, order_zero_does_nothing) {
  double c = std::nan("");
  // With order 0 there is no entry to clear, so even beta 0 must leave c alone, and the null
  // operands are not read.
  pdx_symmetric_square(&c, 0, 1.0, nullptr, 0.0);
  pdx_symmetric3_rank2_update(&c, 0, 1.0, nullptr, nullptr, 0.0);
  EXPECT_TRUE(std::isnan(c));
}

} // namespace
} // namespace telka::mbkcst
