#include "linear_algebra/product/split_triangular.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace telka::linp {
namespace {

// X = L Y for a lower L with unit diagonal and small integer entries and an
// integer Y: every product and sum of the substitution is an exact integer,
// so the blocked solve gives Y exactly. Orders below, at and past a row
// block (with a short last block), column counts past one piece and past a
// piece boundary, leading dimensions past the rows.
TEST(split_blocked_left_solve, recovers_the_exact_solution_of_an_integer_system) {
  long block = 4;
  for (long k : {1L, 130L, 300L}) {
    for (long n : {3L, 4L, 11L}) {
      SCOPED_TRACE(testing::Message() << "k " << k << " n " << n);
      long ldl = n + 1, ldx = n + 2;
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
      split_blocked_left_solve(n, k, block, l.data(), ldl, x.data(), ldx);
      for (long c = 0; c < k; ++c) {
        for (long i = 0; i < n; ++i) ASSERT_EQ(x[i + c * ldx], y[i + c * ldx]) << i << ", " << c;
        // Rows past the matrix are left alone.
        ASSERT_EQ(x[n + c * ldx], -7.0) << c;
      }
    }
  }
}

} // namespace
} // namespace telka::linp
