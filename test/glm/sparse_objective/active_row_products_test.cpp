#include "glm/sparse_objective/active_row_products.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "testing/dense_matrices.hpp"

namespace telka::glmsj {
namespace {

// Three classes of p' = 4 features; the on weights read features 1 and 3
// of class 0, 1 and 2 of class 1 and 0, 1 and 3 of class 2.
constexpr long classes = 3, features = 4, samples = 7;
std::vector<long> const on{1, 3, 5, 6, 8, 9, 11};

struct layout {
  n_array<long, 1> numbers;
  glma::active_variable_indexer indexer;
  n_array<long, 1> class_indexes;
  n_array<long, 1> active_classes;
  active_variable_descriptor descriptor;

  // The on weights as entries c p + f of a model over `rows` feature rows.
  layout(std::vector<long> const& entries, long rows) : numbers(static_cast<long>(entries.size())) {
    for (long i = 0; i < numbers.extent(); ++i) numbers(i) = entries[static_cast<std::size_t>(i)];
    indexer = glma::active_variable_indexer(classes, rows, numbers.cview());
    class_indexes = n_array<long, 1>(numbers.extent());
    long count = glma::compute_active_class_index_vector(rows, numbers.cview(), class_indexes);
    active_classes = n_array<long, 1>(count);
    glma::compute_active_class_set(rows, numbers.cview(), active_classes);
    descriptor.variable_indexes = numbers.cview();
    descriptor.active_class_indexes = class_indexes.cview();
    descriptor.active_classes = active_classes.cview();
    descriptor.indexer = &indexer;
  }
};

TEST(active_row_products, t_half_over_own_rows_equals_the_sparse_slices_over_all_features) {
  long a = static_cast<long>(on.size());
  auto xt_values = testkit::random_matrix(features, samples, 5);
  n_array_view<double const, 2> xt(xt_values.data(), features, samples);
  // The rows the on weights read, row i for weight i, and the weights as
  // entries of a model over those rows.
  n_array<double, 2> own(a, samples);
  std::vector<long> own_entries;
  for (long i = 0; i < a; ++i) {
    for (long s = 0; s < samples; ++s) own(i, s) = xt(on[static_cast<std::size_t>(i)] % features, s);
    own_entries.push_back(on[static_cast<std::size_t>(i)] / features * a + i);
  }
  layout full(on, features);
  layout rows(own_entries, a);
  ASSERT_FALSE(reads_own_rows(full.descriptor, features));
  ASSERT_TRUE(reads_own_rows(rows.descriptor, a));
  // Three classes keep the sparse products' order over their own rows too.
  ASSERT_FALSE(takes_dense_row_products(rows.descriptor, a));

  auto factor_values = testkit::random_matrix(a, a, 6);
  n_array_view<double const, 2> factor(factor_values.data(), a, a);
  auto inverse = factor.as<linb::lower_triangular_structure>();
  glma::multipart_matrix expected(full.indexer.class_index_count_vector.cview(), samples);
  glma::multipart_matrix actual(rows.indexer.class_index_count_vector.cview(), samples);
  compute_active_t_half_matrix(xt, full.descriptor, inverse, expected);
  compute_active_t_half_matrix(own.cview(), rows.descriptor, inverse, actual);

  ASSERT_EQ(actual.part_count, 3);
  for (long k = 0; k < actual.part_count; ++k) {
    auto e = expected.part(k);
    auto g = actual.part(k);
    ASSERT_EQ(g.rows(), e.rows());
    long b = full.indexer.class_partition_matrix(0, k);
    for (long s = 0; s < samples; ++s) {
      for (long r = 0; r < e.rows(); ++r) {
        // Row r of part k: the factor's row b + r over the class's weights
        // times their features, written out.
        double direct = 0.0;
        for (long c = 0; c < full.indexer.num_active_indexes(k) && c <= r; ++c) {
          direct += factor(b + r, b + c) * xt(on[static_cast<std::size_t>(b + c)] % features, s);
        }
        EXPECT_NEAR(e(r, s), direct, 1e-14) << k << " " << r << " " << s;
        EXPECT_NEAR(g(r, s), direct, 1e-14) << k << " " << r << " " << s;
      }
    }
  }
}

// One predictor row: the own rows take the dense products.
TEST(active_row_products, t_half_of_one_class_by_dense_products) {
  constexpr long p = 5;
  std::vector<long> const weights{0, 2, 3};
  long a = static_cast<long>(weights.size());
  auto xt_values = testkit::random_matrix(p, samples, 7);
  n_array_view<double const, 2> xt(xt_values.data(), p, samples);
  n_array<double, 2> own(a, samples);
  for (long i = 0; i < a; ++i)
    for (long s = 0; s < samples; ++s) own(i, s) = xt(weights[static_cast<std::size_t>(i)], s);
  n_array<long, 1> own_entries{0, 1, 2};
  glma::active_variable_indexer indexer(1, a, own_entries.cview());
  n_array<long, 1> class_indexes{0, 0, 0};
  n_array<long, 1> active_classes{0};
  active_variable_descriptor descriptor{own_entries.cview(), {}, class_indexes.cview(), active_classes.cview(),
                                        &indexer};
  ASSERT_TRUE(takes_dense_row_products(descriptor, a));
  auto factor_values = testkit::random_matrix(a, a, 8);
  n_array_view<double const, 2> factor(factor_values.data(), a, a);
  glma::multipart_matrix t(indexer.class_index_count_vector.cview(), samples);
  compute_active_t_half_matrix(own.cview(), descriptor, factor.as<linb::lower_triangular_structure>(), t);
  ASSERT_EQ(t.part_count, 1);
  auto part = t.part(0);
  for (long s = 0; s < samples; ++s) {
    for (long r = 0; r < a; ++r) {
      double direct = 0.0;
      for (long c = 0; c <= r; ++c) direct += factor(r, c) * xt(weights[static_cast<std::size_t>(c)], s);
      EXPECT_NEAR(part(r, s), direct, 1e-14) << r << " " << s;
    }
  }
}

// One predictor row over many samples: S is reduced block of columns by
// block (2^19 doubles over 1100 rows: 464 columns), t keeps none of them,
// and every S_i is |C^{-1} x_i|^2 written out, in the first, the middle and
// the short last block alike.
TEST(active_row_products, leverages_of_one_class_by_blocks_of_columns) {
  constexpr long a = 1100, n = 1000;
  auto x_values = testkit::random_matrix(a, n, 9);
  n_array_view<double const, 2> x(x_values.data(), a, n);
  n_array<long, 1> entries(a);
  n_array<long, 1> class_indexes(a);
  for (long i = 0; i < a; ++i) {
    entries(i) = i;
    class_indexes(i) = 0;
  }
  glma::active_variable_indexer indexer(1, a, entries.cview());
  n_array<long, 1> active_classes{0};
  active_variable_descriptor descriptor{entries.cview(), {}, class_indexes.cview(), active_classes.cview(), &indexer};
  ASSERT_TRUE(takes_dense_row_products(descriptor, a));
  auto factor_values = testkit::random_matrix(a, a, 10);
  n_array_view<double const, 2> factor(factor_values.data(), a, a);

  glma::multipart_matrix t;
  n_array<double, 2> s(1, n);
  compute_active_leverages(x, descriptor, factor.as<linb::lower_triangular_structure>(), true, t, s.view());
  EXPECT_EQ(t.column_count, 0);
  EXPECT_EQ(t.value_vector.extent(), 0);
  for (long i : {0L, 1L, 463L, 464L, 700L, 927L, 928L, 999L}) {
    double direct = 0.0;
    for (long r = 0; r < a; ++r) {
      double entry = 0.0;
      for (long c = 0; c <= r; ++c) entry += factor(r, c) * x(c, i);
      direct += entry * entry;
    }
    EXPECT_NEAR(s(0, i), direct, 1e-12 * direct) << i;
  }
}

TEST(active_row_products, t_half_layout_keeps_its_storage_while_it_fits_the_region) {
  layout three(on, features);
  glma::multipart_matrix t;
  layout_active_t_half_matrix(t, three.descriptor, samples);
  glma::multipart_matrix fresh(three.indexer.class_index_count_vector.cview(), samples);
  ASSERT_EQ(t.part_count, fresh.part_count);
  ASSERT_EQ(t.row_count, fresh.row_count);
  EXPECT_EQ(t.column_count, samples);
  for (long k = 0; k < t.part_count; ++k) EXPECT_EQ(t.offset_vector[k], fresh.offset_vector[k]);
  double const* storage = t.value_vector.data();
  layout_active_t_half_matrix(t, three.descriptor, samples);
  EXPECT_EQ(t.value_vector.data(), storage);
  // Another region (class 2 left out) or another sample count lays it out anew.
  layout two(std::vector<long>(on.begin(), on.begin() + 4), features);
  layout_active_t_half_matrix(t, two.descriptor, samples);
  EXPECT_EQ(t.part_count, 2);
  EXPECT_EQ(t.row_count, 4 + 2);
  layout_active_t_half_matrix(t, two.descriptor, samples + 1);
  EXPECT_EQ(t.column_count, samples + 1);
  EXPECT_EQ(t.value_vector.extent(), t.row_count * (samples + 1));
}

} // namespace
} // namespace telka::glmsj
