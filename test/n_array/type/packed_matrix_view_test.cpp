/*
 * Checks packed storage of a lower triangle, column after column, first as index arithmetic and
 * then through the views built on it. Symmetric views mirror an index above the diagonal to its
 * stored partner. The strict variant stores no diagonal and takes its value from the structure
 * type. Several views share one buffer in each test, so a write through one is read back through
 * another.
 */
#include "n_array/type/packed_matrix_view.hpp"

#include <gtest/gtest.h>

namespace telka::lint {
namespace {

TEST(packed_index, lower_triangle_by_columns) {
  // n = 3: (0,0) (1,0) (2,0) (1,1) (2,1) (2,2)
  long expected[3][3] = {{0, -1, -1}, {1, 3, -1}, {2, 4, 5}};
  // Since j stops at i, the -1 entries are never compared. For (2, 1), column 0 takes three
  // entries and the row lies one below the diagonal, giving 3 + 1 = 4.
  for (long i = 0; i < 3; ++i)
    for (long j = 0; j <= i; ++j) EXPECT_EQ(packed_index(3, i, j), expected[i][j]) << i << "," << j;
  EXPECT_EQ(packed_size(3), 6);
  EXPECT_EQ(packed_size(0), 0);
  // Every entry of a larger order lands once, in order.
  long k = 0;
  // The loops walk in storage order, so matching a running counter rules out both gaps and
  // overlaps; the count ends at 7 * 8 / 2 = 28.
  for (long j = 0; j < 7; ++j)
    for (long i = j; i < 7; ++i) EXPECT_EQ(packed_index(7, i, j), k++);
  EXPECT_EQ(k, packed_size(7));
}

TEST(strict_packed_index, strict_lower_triangle_by_columns) {
  long k = 0;
  // Starting at j + 1 skips the diagonal, leaving 6 * 5 / 2 = 15 entries.
  for (long j = 0; j < 6; ++j)
    for (long i = j + 1; i < 6; ++i) EXPECT_EQ(strict_packed_index(6, i, j), k++);
  EXPECT_EQ(k, strict_packed_size(6));
  EXPECT_EQ(strict_packed_size(1), 0);
}

TEST(p_matrix_view, symmetric_reads_mirror_and_triangular_reads_the_stored_entry) {
  double data[6] = {1, 2, 3, 4, 5, 6};
  p_matrix_view<double, linb::symmetric_structure> s(data, 3);
  EXPECT_EQ(s(2, 1), 5.0);
  EXPECT_EQ(s(1, 2), 5.0);
  EXPECT_EQ(s(0, 2), 3.0);
  EXPECT_EQ(s.size(), 6);
  p_matrix_view<double, linb::lower_triangular_structure> l(data, 3);
  EXPECT_EQ(l(1, 1), 4.0);
  // This writes into the buffer that s also views, which is why the symmetric const view below
  // reads 9 at (2, 2).
  l(2, 2) = 9.0;
  EXPECT_EQ(data[5], 9.0);
  p_matrix_view<double const, linb::symmetric_structure> cs = s;
  EXPECT_EQ(cs(2, 2), 9.0);
  EXPECT_EQ(cs.order(), 3);
}

TEST(pdx_matrix_view, the_diagonal_is_implied_by_the_fill) {
  // Order 3 needs only three entries: (1, 0), (2, 0) and (2, 1), in that order.
  double data[3] = {7, 8, 9};
  pdx_matrix_view<double, linb::dx_symmetric_structure<bast::matrix_diagonal_fill_t::unit>> u(data, 3);
  pdx_matrix_view<double, linb::dx_symmetric_structure<bast::matrix_diagonal_fill_t::zero>> z(data, 3);
  EXPECT_EQ(u(1, 1), 1.0);
  EXPECT_EQ(z(1, 1), 0.0);
  EXPECT_EQ(u(1, 0), 7.0);
  EXPECT_EQ(u(0, 2), 8.0);
  EXPECT_EQ(u(2, 1), 9.0);
  EXPECT_EQ(u.size(), 3);
  // The diagonal has no storage to refer to, so writing goes through stored() with a strictly
  // lower index. The change shows in z because both views share data.
  u.stored(2, 1) = 4.0;
  EXPECT_EQ(z(1, 2), 4.0);
  pdx_matrix_view<double const, linb::dx_symmetric_structure<bast::matrix_diagonal_fill_t::unit>> cu = u;
  EXPECT_EQ(cu(2, 0), 8.0);
}

TEST(p_operation_matrix_view, transpose_records_the_pending_operation) {
  double data[3] = {1, 2, 3};
  p_matrix_view<double, linb::lower_triangular_structure> l(data, 2);
  // No element moves: the result keeps the same pointer and order, and the operation lives in its
  // type.
  auto t = transpose(l);
  static_assert(std::is_same_v<decltype(t), p_operation_matrix_view<double, linb::lower_triangular_structure,
                                                                    bast::matrix_operation_t::transpose>>);
  EXPECT_EQ(t.matrix.data(), data);
  EXPECT_EQ(t.matrix.order(), 2);
}

} // namespace
} // namespace telka::lint
