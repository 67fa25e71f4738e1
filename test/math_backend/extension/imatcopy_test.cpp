/*
 * Checks in-place scaling, transposing and re-striding of column-major matrices, where input and
 * result share one buffer. Random inputs are kept in an untouched copy, and each result element is
 * compared with alpha times its source element; small cases spell out the whole buffer instead.
 * Comparisons are exact, since one product per element leaves no rounding to allow for.
 */
#include "math_backend/extension/imatcopy.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dense_matrices.hpp"

namespace telka::mbkext {
namespace {

using bast::matrix_operation_t;

struct transpose_case {
  std::int64_t rows;
  std::int64_t columns;
  std::int64_t lda;
  // Leading dimension of the result, whose columns hold `columns` elements when transposed, so it
  // must be at least `columns`, not `rows`.
  std::int64_t ldb;
  double alpha;
};

// In-place result against an out-of-place transpose of a copy.
void check_transpose(transpose_case t, matrix_operation_t op = matrix_operation_t::transpose) {
  // The buffer must hold both layouts: 5 x 5 with lda 5 and ldb 8 needs max(25, 40) = 40 elements.
  std::int64_t capacity = std::max(t.lda * t.columns, t.ldb * t.rows);
  auto original = testkit::random_matrix(t.rows, t.columns, 17, t.lda);
  std::vector<double> buffer(capacity, 0.0);
  std::copy(original.begin(), original.end(), buffer.begin());
  imatcopy(op, t.rows, t.columns, t.alpha, buffer.data(), t.lda, t.ldb);
  for (std::int64_t i = 0; i < t.rows; ++i) {
    for (std::int64_t j = 0; j < t.columns; ++j) {
      ASSERT_EQ(buffer[j + i * t.ldb], t.alpha * original[i + j * t.lda])
          << t.rows << "x" << t.columns << " at " << i << "," << j;
    }
  }
}

TEST(imatcopy, transpose_agrees_with_out_of_place_transpose) {
  std::vector<transpose_case> cases{
      {1, 1, 1, 1, 2.0},      {4, 4, 4, 4, 1.0},     {5, 5, 7, 7, -0.5},    {5, 5, 5, 8, 1.0},
      {3, 60000, 3, 60000, 1.0}, {60000, 3, 60000, 3, 1.0}, {7, 11, 9, 13, 3.0}, {11, 7, 11, 7, 0.25},
      {1, 9, 1, 9, 1.0},      {9, 1, 9, 1, 1.0},     {2, 3, 4, 3, 1.0}};
  for (auto const& t : cases) check_transpose(t);
}

TEST(imatcopy, conjugate_transpose_of_real_data_is_the_transpose) {
  check_transpose({6, 4, 6, 4, 2.0}, matrix_operation_t::conjugate_transpose);
}

TEST(imatcopy, two_by_three_example) {
  // [[1, 3, 5], [2, 4, 6]] with lda 2 becomes its 3 x 2 transpose with ldb 3.
  std::vector<double> a{1, 2, 3, 4, 5, 6};
  imatcopy(matrix_operation_t::transpose, 2, 3, 1.0, a.data(), 2, 3);
  EXPECT_EQ(a, (std::vector<double>{1, 3, 5, 2, 4, 6}));
}

TEST(imatcopy, scaled_copy_changes_the_leading_dimension) {
  // Growing from 3 to 5 moves column 1 to offsets 5 to 7, where elements of columns 1 and 2 still
  // wait to be read; shrinking and equal strides cover the other directions.
  for (auto [lda, ldb] : {std::pair<std::int64_t, std::int64_t>{3, 5}, {5, 3}, {4, 4}}) {
    std::int64_t rows = 3, columns = 4;
    auto original = testkit::random_matrix(rows, columns, 2, lda);
    std::vector<double> buffer(std::max(lda, ldb) * columns, 0.0);
    std::copy(original.begin(), original.end(), buffer.begin());
    imatcopy(matrix_operation_t::none, rows, columns, -2.0, buffer.data(), lda, ldb);
    for (std::int64_t j = 0; j < columns; ++j)
      for (std::int64_t i = 0; i < rows; ++i) EXPECT_EQ(buffer[i + j * ldb], -2.0 * original[i + j * lda]);
  }
}

TEST(imatcopy, empty_matrix_and_invalid_arguments) {
  std::vector<double> a{1, 2, 3, 4};
  imatcopy(matrix_operation_t::transpose, 0, 4, 2.0, a.data(), 1, 4);
  EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 4}));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The result would have two rows, so ldb = 1, the seventh argument, is too small. With alpha 2,
  // any write before the rejection would show in `a`.
  imatcopy(matrix_operation_t::transpose, 2, 2, 2.0, a.data(), 2, 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(err, "math library: parameter 7 of DIMATCOPY has an illegal value\n");
  EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 4}));
}

TEST(imatcopy, single_precision) {
  std::vector<float> a{1, 2, 3, 4, 5, 6};
  // Columns (1, 2, 3) and (4, 5, 6) become (1, 4), (2, 5), (3, 6), then double.
  imatcopy(matrix_operation_t::transpose, 3, 2, 2.0f, a.data(), 3, 2);
  EXPECT_EQ(a, (std::vector<float>{2, 8, 4, 10, 6, 12}));
}

} // namespace
} // namespace telka::mbkext
