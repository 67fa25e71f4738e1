#include "math_backend/custom/strided_dots.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <vector>

namespace telka::mbkcst {
namespace {

struct dots_case {
  long length, count, lda, ldb, ldo;
};

// Names the case by its fields: the record's padding bytes would otherwise
// go into the test's name.
void PrintTo(dots_case const& c, std::ostream* out) {
  *out << "length=" << c.length << " count=" << c.count << " lda=" << c.lda << " ldb=" << c.ldb << " ldo=" << c.ldo;
}

class strided_dots : public ::testing::TestWithParam<dots_case> {};

// Each result is bit for bit the plain left-to-right dot product of its
// column pair, whichever group of side-by-side sums computed it; entries of
// out between the strided results are not touched.
TEST_P(strided_dots, equal_plain_dot_products_bit_for_bit) {
  auto [length, count, lda, ldb, ldo] = GetParam();
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> a(lda * count + 1), b(ldb * count + 1), out(ldo * count + 1, -7.0);
  for (auto& v : a) v = u(rng);
  for (auto& v : b) v = u(rng);
  compute_strided_dots(a.data(), lda, b.data(), ldb, length, count, out.data(), ldo);
  for (long c = 0; c < count; ++c) {
    double s = 0.0;
    for (long r = 0; r < length; ++r) s += a[r + c * lda] * b[r + c * ldb];
    EXPECT_EQ(out[c * ldo], s) << "column " << c;
    for (long k = 1; k < ldo; ++k) EXPECT_EQ(out[c * ldo + k], -7.0);
  }
}

INSTANTIATE_TEST_SUITE_P(shapes, strided_dots,
                         ::testing::Values(dots_case{0, 5, 1, 1, 1}, dots_case{7, 0, 7, 7, 1},
                                           dots_case{1, 1, 1, 1, 1}, dots_case{13, 3, 13, 15, 2},
                                           dots_case{13, 4, 20, 13, 1}, dots_case{50, 9, 51, 152, 3},
                                           dots_case{64, 17, 65, 64, 6}));

} // namespace
} // namespace telka::mbkcst

namespace telka::mbkcst {
namespace {

// Each row's sum is bit for bit the plain sum over k in order, for row
// counts with and without groups of eight and two and a single rest, and a
// strided vector.
TEST(plain_matrix_vector_product, rows_equal_plain_sums_bit_for_bit) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(-1, 1);
  for (long rows : {0L, 1L, 2L, 5L, 8L, 10L, 17L}) {
    long d = 7, lda = rows + 3, stride = 2;
    std::vector<double> a(lda * d), x(stride * d), out(rows + 1, -5.0);
    for (auto& v : a) v = u(rng);
    for (auto& v : x) v = u(rng);
    compute_plain_matrix_vector_product(a.data(), lda, x.data(), stride, rows, d, out.data());
    for (long r = 0; r < rows; ++r) {
      double s = 0.0;
      for (long k = 0; k < d; ++k) s += a[r + k * lda] * x[k * stride];
      EXPECT_EQ(out[r], s) << rows << ": row " << r;
    }
    EXPECT_EQ(out[rows], -5.0);
  }
}

// The same sums for several vectors at once: bit for bit each row's plain
// sum over k in order against each vector, for one to six vectors (groups
// of four and a rest), row counts with and without groups of four and a
// rest, and strided, interleaved vectors; nothing past the rows is written.
TEST(plain_matrix_multivector_product, rows_equal_plain_sums_bit_for_bit) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  for (long vectors : {1L, 2L, 3L, 4L, 6L})
    for (long rows : {0L, 1L, 3L, 4L, 9L, 18L}) {
      long d = 6, lda = rows + 2, stride = vectors + 1, ldx = 1, ldo = rows + 1;
      std::vector<double> a(lda * d), x(stride * d), out(ldo * vectors, -5.0);
      for (auto& v : a) v = u(rng);
      for (auto& v : x) v = u(rng);
      compute_plain_matrix_multivector_product(a.data(), lda, x.data(), stride, ldx, vectors, rows, d, out.data(), ldo);
      for (long v = 0; v < vectors; ++v) {
        for (long r = 0; r < rows; ++r) {
          double s = 0.0;
          for (long k = 0; k < d; ++k) s += a[r + k * lda] * x[k * stride + v * ldx];
          EXPECT_EQ(out[r + v * ldo], s) << vectors << " vectors, " << rows << " rows: row " << r << " of " << v;
        }
        EXPECT_EQ(out[rows + v * ldo], -5.0);
      }
    }
}

} // namespace
} // namespace telka::mbkcst
