#include "math_backend/custom/scaled_columns.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dense_matrices.hpp"

namespace telka::mbkcst {
namespace {

// Row counts on both sides of the four-wide lanes, strided factors: each
// entry is the one product x * w, and rows past `rows` are left alone.
TEST(copy_scaled_columns, each_column_times_its_factor) {
  for (long rows : {0L, 3L, 4L, 9L}) {
    SCOPED_TRACE(rows);
    long n = 3, ldx = 11, ld = rows + 1;
    auto x = testkit::random_matrix<double>(ldx, n, 31);
    auto w = testkit::random_matrix<double>(2 * n, 1, 32);
    std::vector<double> out(ld * n, std::nan(""));
    copy_scaled_columns(x.data(), ldx, n, w.data(), 2, rows, out.data(), ld);
    for (long i = 0; i < n; ++i) {
      for (long f = 0; f < rows; ++f) EXPECT_EQ(out[f + i * ld], x[f + i * ldx] * w[2 * i]) << f << "," << i;
      EXPECT_TRUE(std::isnan(out[rows + i * ld]));
    }
  }
}

} // namespace
} // namespace telka::mbkcst
