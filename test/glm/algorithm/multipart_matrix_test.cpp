/*
 * Checks the storage of a matrix split into one part per class, where part k has a row for each
 * weight from the start of class k to the end, and the two products computed from it. The layout
 * tests pin row counts and offsets for small cases. The product tests fill the parts either from a
 * triangular factor times embedded features or with random numbers, and compare with dense
 * products or plain dot products.
 */
#include "glm/algorithm/multipart_matrix.hpp"

#include <gtest/gtest.h>

#include <random>

#include "testing/dense_matrices.hpp"

namespace telka::glma {
namespace {

using testkit::dense;

// Counts 3, 3, 2 give parts of 3 + 3 + 2 = 8, 3 + 2 = 5 and 2 rows, which start at rows 0, 8 and
// 13 of 15. With 5 columns that is 75 values.
TEST(multipart_matrix, widths_are_suffix_sums_of_the_counts) {
  n_array<long, 1> counts{3, 3, 2};
  multipart_matrix t(counts.cview(), 5);
  EXPECT_EQ(t.part_count, 3);
  EXPECT_EQ(t.row_count, 15);
  EXPECT_EQ(t.offset_vector[0], 0);
  EXPECT_EQ(t.offset_vector[1], 8);
  EXPECT_EQ(t.offset_vector[2], 13);
  EXPECT_EQ(t.part(0).rows(), 8);
  EXPECT_EQ(t.part(1).rows(), 5);
  EXPECT_EQ(t.part(2).rows(), 2);
  EXPECT_EQ(t.value_vector.size(), 75);
  // The parts lie one after another, each with all its columns, so part 2 begins after 13 rows of
  // 5 values.
  EXPECT_EQ(t.part(2).data(), t.value_vector.data() + 13 * 5);
}

TEST(multipart_matrix, layout_from_the_weight_layout) {
  // The arguments are classes, features per class, observations and weights. Eight weights in
  // classes of three give the counts 3, 3, 2 again.
  multipart_matrix t(3, 3, 4, 8);
  EXPECT_EQ(t.row_count, 15);
  EXPECT_EQ(t.part(0).rows(), 8);
  EXPECT_EQ(t.part(2).rows(), 2);
  n_array<long, 1> counts(3);
  compute_class_variable_count_vector(4, 3, 11, counts);
  EXPECT_EQ(counts[0], 4);
  EXPECT_EQ(counts[1], 4);
  EXPECT_EQ(counts[2], 3);
  // Feature 2 has weights 2, 6 and 10. Feature 3 has only 3 and 7, since its third would be weight
  // 11, past the end.
  EXPECT_EQ(count_feature_occurences(4, 11, 2), 3);
  EXPECT_EQ(count_feature_occurences(4, 11, 3), 2);
}

TEST(multipart_matrix, empty_count_list_leaves_everything_empty) {
  n_array<long, 1> counts;
  multipart_matrix t(counts.cview(), 4);
  EXPECT_EQ(t.part_count, 0);
  EXPECT_EQ(t.row_count, 0);
  EXPECT_TRUE(t.value_vector.empty());
}

// Fills T with the rows of L (x_i in class k's rows) from row o_k on, as the
// leverage computation does, for random L and X.
struct t_fixture {
  long classes = 3, p = 4, m = 11, n = 5;
  dense l, x;
  multipart_matrix t;
  t_fixture() : t(3, 4, 5, 11) {
    std::mt19937_64 rng(7);
    l = testkit::random_dense(rng, m, m);
    for (long j = 0; j < m; ++j) {
      for (long i = 0; i < j; ++i) l(i, j) = 0.0;
      l(j, j) = 1.5 + j * 0.1;
    }
    x = testkit::random_dense(rng, p, n);
    for (long i = 0; i < n; ++i) {
      // L is lower triangular and column k of the embedding is zero above row o_k, so column k of
      // the product is zero there too. The parts can leave those rows out and keep 11, 7 and 3
      // rows.
      dense lx = testkit::multiply(l, testkit::class_embedding(x, i, classes, m));
      for (long k = 0; k < classes; ++k) {
        auto part = t.part(k);
        long o = k * p;
        for (long r = 0; r < part.rows(); ++r) part(r, i) = lx(o + r, k);
      }
    }
  }
};

TEST(multipart_matrix, elementwise_product_of_t_with_itself_gives_leverage_blocks) {
  t_fixture f;
  n_array<double, 2> s(6, f.n);
  compute_elementwise_product(f.t, f.t, s);
  for (long i = 0; i < f.n; ++i) {
    dense e = testkit::multiply(f.l, testkit::class_embedding(f.x, i, f.classes, f.m));
    dense lev = testkit::multiply(testkit::transpose(e), e);
    for (long a = 0; a < 3; ++a)
      for (long b = a; b < 3; ++b) EXPECT_NEAR(s(testkit::packed_pair(3, a, b), i), lev(a, b), 1e-12);
  }
}

// Two different operands, columns in groups of sixteen and four and a rest:
// every entry is bit for bit the plain left-to-right dot product.
TEST(multipart_matrix, elementwise_product_of_two_operands_is_the_plain_dot_product) {
  // These counts give parts of 7, 4 and 2 rows, all of different lengths.
  long counts_data[3] = {3, 2, 2};
  n_array_view<long const, 1> counts(counts_data, 3);
  // 9 columns are two groups of four and one left over; 37 are two of sixteen, one of four and one
  // left over.
  for (long n : {9L, 37L}) {
    multipart_matrix a(counts, n), b(counts, n);
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (long k = 0; k < a.value_vector.size(); ++k) a.value_vector[k] = u(rng);
    for (long k = 0; k < b.value_vector.size(); ++k) b.value_vector[k] = u(rng);
    n_array<double, 2> s(6, n);
    compute_elementwise_product(a, b, s);
    for (long k = 0; k < n; ++k)
      for (long i = 0; i < 3; ++i)
        for (long j = i; j < 3; ++j) {
          // Part j is never longer than part i, as j >= i, and both end at the last weight. They
          // are therefore aligned at the bottom: for the pair (0, 2), rows 0 and 1 of part 2 meet
          // rows 5 and 6 of part 0.
          long wi = a.part_rows(i), wj = b.part_rows(j);
          double sum = 0.0;
          // The first operand supplies the earlier class and the second the later one. The rows
          // must be added in ascending order, or the rounding would differ and the exact
          // comparison fail.
          for (long r = 0; r < wj; ++r) sum += b.part(j)(r, k) * a.part(i)(wi - wj + r, k);
          EXPECT_EQ(s(testkit::packed_pair(3, i, j), k), sum) << n << ": " << i << "," << j << " column " << k;
        }
  }
}

TEST(multipart_matrix, transpose_product_gives_l_transpose_times_t) {
  t_fixture f;
  n_array<double, 2> lm(f.m, f.m);
  for (long j = 0; j < f.m; ++j)
    for (long i = 0; i < f.m; ++i) lm(i, j) = i >= j ? f.l(i, j) : 12345.0;  // upper garbage is never read
  // The result has all m rows for each observation and class: multiplying by the transpose fills
  // the rows above o_k that the parts omit, so the check below covers them as well.
  n_array<double, 3> z({f.m, f.n, f.classes});
  inplace_multipart_transpose_product(lm.view().as<linb::lower_triangular_structure>(), f.t, z);
  dense lt = testkit::transpose(f.l);
  for (long i = 0; i < f.n; ++i) {
    dense expected = testkit::multiply(lt, testkit::multiply(f.l, testkit::class_embedding(f.x, i, f.classes, f.m)));
    for (long k = 0; k < f.classes; ++k)
      for (long r = 0; r < f.m; ++r) EXPECT_NEAR(z(r, i, k), expected(r, k), 1e-12);
  }
}

} // namespace
} // namespace telka::glma
