/*
 * Checks the sparse weight builders by expanding their compressed rows into a dense matrix, and
 * the scatter products by comparing one form with another or with a plain sum. Stacked weights run
 * class by class, so with p' predictor rows index w belongs to class w / p' and row w % p'. The
 * last class may be short, which is why the stacked length m is passed around besides p and the
 * class count.
 */
#include "glm/algorithm/sparse_weight_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "glm/algorithm/multiclass_scatter_product.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::glma {
namespace {

// The dense form of a compressed-row matrix.
testkit::dense to_dense(sparse_weight_matrix const& s) {
  // Entries are added rather than assigned, so a column stored twice in one row would show up as a
  // sum. The loop reads one offset past the last row.
  testkit::dense d(s.rows(), s.columns());
  for (long r = 0; r < s.rows(); ++r)
    for (long e = s.row_offsets()[r]; e < s.row_offsets()[r + 1]; ++e) d(r, s.column_indices()[e]) += s.values()[e];
  return d;
}

TEST(sparse_weight_matrix, one_row_per_distinct_class) {
  auto scope = make_scoped_allocator();
  n_array<long, 1> indexes{1, 2, 9, 11};  // p' = 4: classes 0, 0, 2, 2
  n_array<double, 1> values{1.0, 2.0, 3.0, 4.0};
  auto s = make_sparse_weight_matrix(scope, 3, 4, indexes.cview(), values.cview());
  auto d = to_dense(s);
  ASSERT_EQ(s.rows(), 3);
  ASSERT_EQ(s.columns(), 4);
  EXPECT_EQ(d(0, 1), 1.0);
  EXPECT_EQ(d(0, 2), 2.0);
  // Index 9 is class 9 / 4 = 2, column 9 % 4 = 1. Class 2 is the second distinct class, so its
  // entries land in row 1.
  EXPECT_EQ(d(1, 1), 3.0);
  EXPECT_EQ(d(1, 3), 4.0);
  EXPECT_EQ(s.row_offsets()[2], 4);
  EXPECT_EQ(s.row_offsets()[3], 4);  // the row past the last class is empty

  // In the full form the row is the class number itself: class 2 stays in row 2 and class 1,
  // without weights, keeps an empty row.
  auto full = to_dense(make_sparse_weight_full_matrix(scope, 3, 4, indexes.cview(), values.cview()));
  EXPECT_EQ(full(0, 2), 2.0);
  EXPECT_EQ(full(2, 1), 3.0);
  EXPECT_EQ(full(2, 3), 4.0);
  EXPECT_EQ(full(1, 1), 0.0);
}

TEST(sparse_weight_matrix, batch_repeats_the_pattern_per_column) {
  auto scope = make_scoped_allocator();
  n_array<long, 1> indexes{0, 5, 6};  // p' = 4: classes 0, 1, 1
  n_array<double, 2> values(3, 2);
  // Values are filled column by column: 1, 2, 3 for the first column and 4, 5, 6 for the second.
  for (long k = 0; k < 6; ++k) values[k] = k + 1.0;
  auto d = to_dense(make_sparse_weight_like_batch_matrix(scope, 2, 4, indexes.cview(), values.cview()));
  // Two classes times two value columns give four rows. Column t of the values starts at row 2 t,
  // so value 5 (second entry, class 1) goes to row 2 + 1 = 3.
  ASSERT_EQ(d.rows, 4);
  EXPECT_EQ(d(0, 0), 1.0);
  EXPECT_EQ(d(1, 1), 2.0);
  EXPECT_EQ(d(1, 2), 3.0);
  EXPECT_EQ(d(2, 0), 4.0);
  EXPECT_EQ(d(3, 1), 5.0);
  EXPECT_EQ(d(3, 2), 6.0);
}

TEST(sparse_weight_matrix, slice_holds_the_lower_triangle_of_the_class_columns) {
  auto scope = make_scoped_allocator();
  long m = 6, b = 2;
  n_array<double, 2> l(m, m);
  // Each stored entry spells its own position, so 32 can only come from row 3, column 2. The -1
  // above the diagonal would reveal a read from the wrong triangle.
  for (long j = 0; j < m; ++j)
    for (long i = 0; i < m; ++i) l(i, j) = i >= j ? 10.0 * i + j : -1.0;
  n_array<long, 1> variables{1, 3};
  auto s = build_sparse_slice_matrix(scope, l.cview().as<linb::lower_triangular_structure>(), variables.cview(), 5, b);
  ASSERT_EQ(s.rows(), 4);
  // The two columns start at b = 2: their diagonal block gives 3 entries and the two rows below it
  // 2 * 2 = 4, so 7 in all.
  EXPECT_EQ(s.nonzero_count(), 2 * (6 - 2 - 2) + 3);
  auto d = to_dense(s);
  EXPECT_EQ(d(0, 1), 22.0);
  // This is l(2, 3), above the diagonal, so it isn't stored and reads as zero instead of -1.
  EXPECT_EQ(d(0, 3), 0.0);
  EXPECT_EQ(d(1, 1), 32.0);
  EXPECT_EQ(d(1, 3), 33.0);
  EXPECT_EQ(d(3, 1), 52.0);
  EXPECT_EQ(d(3, 3), 53.0);
}

TEST(multiclass_scatter_product, active_form_matches_the_dense_one_on_the_active_weights) {
  long p = 4, classes = 3, m = 11, n = 6, r = 2;
  std::mt19937_64 rng(3);
  auto xd = testkit::random_dense(rng, p, n);
  n_array<double, 2> x(p, n);
  for (long k = 0; k < x.size(); ++k) x[k] = xd.v[k];
  n_array<long, 1> active{1, 2, 8, 10};  // classes 0 and 2
  // The dense weights start at zero, so only the four active ones contribute and both forms
  // compute the same sums.
  n_array<double, 2> va(4, r), vd(shape<2>{m, r}, 0.0);
  for (long t = 0; t < r; ++t)
    for (long k = 0; k < 4; ++k) {
      va(k, t) = 0.5 + k - t;
      vd(active[k], t) = va(k, t);
    }
  // The active form has one slice per class that has weights: its slice 1 is class 2 of the dense
  // form.
  n_array<double, 3> dense({classes, r, n}), sparse({2, r, n});
  compute_multiclass_scatter_product(x.cview(), vd.cview(), dense);
  compute_multiclass_scatter_product(x.cview(), va.cview(), active.cview(), sparse);
  for (long i = 0; i < n; ++i)
    for (long t = 0; t < r; ++t) {
      EXPECT_NEAR(sparse(0, t, i), dense(0, t, i), 1e-14);
      EXPECT_NEAR(sparse(1, t, i), dense(2, t, i), 1e-14);
      EXPECT_NEAR(dense(1, t, i), 0.0, 1e-14);
    }
}

TEST(multiclass_scatter_product, dense_form_maps_weight_directions_to_predictors) {
  // D = 3 with a short last class (m = 11, p' = 4).
  long p = 4, classes = 3, m = 11, n = 5;
  std::mt19937_64 rng(8);
  auto xd = testkit::random_dense(rng, p, n);
  n_array<double, 2> x(p, n), v(m, 1);
  for (long k = 0; k < x.size(); ++k) x[k] = xd.v[k];
  for (long k = 0; k < m; ++k) v[k] = k - 4.0;
  n_array<double, 3> out({classes, 1, n});
  compute_multiclass_scatter_product(x.cview(), v.cview(), out);
  for (long i = 0; i < n; ++i)
    for (long c = 0; c < classes; ++c) {
      double s = 0.0;
      // The second bound cuts the last class short: class 2 starts at 8 and has only the weights
      // 8, 9 and 10.
      for (long f = 0; f < p && c * p + f < m; ++f) s += v[c * p + f] * xd(f, i);
      EXPECT_NEAR(out(c, 0, i), s, 1e-13);
    }
}

// One class over its own rows: the same numbers as the general form of a
// model of one class, for V a block of a wider matrix (a leading dimension
// beyond its rows) and sample counts on both sides of a block of samples.
TEST(multiclass_scatter_product, own_rows_form_matches_the_general_one) {
  struct extents {
    long m, n, r;
  };
  for (auto [m, n, r] : std::vector<extents>{{1, 1, 1}, {3, 7, 2}, {17, 128, 3}, {40, 301, 2}, {0, 5, 2}}) {
    std::mt19937_64 rng(static_cast<unsigned long>(m * 1000 + n));
    std::normal_distribution<double> normal(0.0, 1.0);
    n_array<double, 2> x(m, n), wide(m + 2, r + 1);
    for (long k = 0; k < x.size(); ++k) x[k] = normal(rng);
    for (long k = 0; k < wide.size(); ++k) wide[k] = normal(rng);
    auto v = wide.cview().block(1, 1, m, r);
    n_array<double, 3> own({1, r, n}), general({1, r, n});
    // The fill exposes an output that is left unwritten or added to, also for m = 0, where no
    // weight contributes.
    own.view() = -7.0;
    compute_own_rows_scatter_product(x.cview(), v, own);
    compute_multiclass_scatter_product(x.cview(), v, general);
    for (long i = 0; i < n; ++i)
      for (long t = 0; t < r; ++t) {
        // The tolerance grows with the size of the summed terms, since cancellation can leave a
        // small result with the rounding error of large ones.
        double scale = 1.0;
        for (long f = 0; f < m; ++f) scale += std::abs(v(f, t) * x(f, i));
        EXPECT_NEAR(own(0, t, i), general(0, t, i), 1e-14 * scale) << m << " " << n << " " << t << " " << i;
      }
  }
}

} // namespace
} // namespace telka::glma
