#include "linear_algebra/product/split_triangular.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace telka::linp {
namespace {

// X = L Y for a lower L with unit diagonal and small integer entries and an
// integer Y: every product and sum is an exact integer, so one step leaves
// exactly X1 = Y1 and X2 = L22 Y2 (the rows under the block keep only the
// part of L below the block's columns). Column counts past one piece and
// past a piece boundary; leading dimensions past the rows.
TEST(split_left_solve_step, leaves_the_solved_block_and_the_reduced_rows_below) {
  for (long k : {1L, 130L, 300L}) {
    for (long below : {0L, 5L}) {
      SCOPED_TRACE(testing::Message() << "k " << k << " below " << below);
      long b = 4, n = b + below, ldl = n + 1, ldx = n + 2;
      std::vector<double> l(ldl * n, 0.0), y(ldx * k, 0.0), x(ldx * k, -7.0);
      for (long j = 0; j < n; ++j) {
        l[j + j * ldl] = 1.0;
        for (long i = j + 1; i < n; ++i) l[i + j * ldl] = static_cast<double>((i + 2 * j) % 5 - 2);
      }
      for (long c = 0; c < k; ++c)
        for (long i = 0; i < n; ++i) y[i + c * ldx] = static_cast<double>((3 * i + c) % 7 - 3);
      for (long c = 0; c < k; ++c) {
        for (long i = 0; i < n; ++i) {
          double s = 0.0;
          for (long h = 0; h <= i; ++h) s += l[i + h * ldl] * y[h + c * ldx];
          x[i + c * ldx] = s;
        }
      }
      split_left_solve_step(b, below, k, l.data(), ldl, x.data(), ldx);
      for (long c = 0; c < k; ++c) {
        for (long i = 0; i < n; ++i) {
          double expected = y[i + c * ldx];
          if (i >= b) {
            expected = 0.0;
            for (long h = b; h <= i; ++h) expected += l[i + h * ldl] * y[h + c * ldx];
          }
          ASSERT_EQ(x[i + c * ldx], expected) << i << ", " << c;
        }
        // Rows past the matrix are left alone.
        ASSERT_EQ(x[n + c * ldx], -7.0) << c;
      }
    }
  }
}

} // namespace
} // namespace telka::linp
