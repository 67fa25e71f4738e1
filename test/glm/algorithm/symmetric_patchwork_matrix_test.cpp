#include "glm/algorithm/symmetric_patchwork_matrix.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <random>
#include <vector>

#include "n_array/type/packed_matrix_view.hpp"
#include "testing/dense_matrices.hpp"
#include "testing/rounding.hpp"

namespace telka::glma {
namespace {

using testkit::dense;

// sum_i X_i Omega_i X_i^T with the per-observation block Omega_i unpacked.
dense reference_patchwork(dense const& x, n_array<double, 2> const& omega, long classes, long m) {
  dense h(m, m);
  for (long i = 0; i < x.cols; ++i) {
    dense e = testkit::class_embedding(x, i, classes, m);
    dense w(classes, classes);
    for (long a = 0; a < classes; ++a)
      for (long b = 0; b < classes; ++b) w(a, b) = omega(testkit::packed_pair(classes, a, b), i);
    dense t = testkit::multiply(testkit::multiply(e, w), testkit::transpose(e));
    for (auto k = 0u; k < h.v.size(); ++k) h.v[k] += t.v[k];
  }
  return h;
}

struct shape_case {
  long classes, p, m, n;
};

// Names the case by its fields: the record's padding bytes would otherwise
// go into the test's name.
void PrintTo(shape_case const& c, std::ostream* out) {
  *out << "classes=" << c.classes << " p=" << c.p << " m=" << c.m << " n=" << c.n;
}

class dense_patchwork : public ::testing::TestWithParam<shape_case> {};

TEST_P(dense_patchwork, matches_the_sum_of_embedded_blocks) {
  auto [classes, p, m, n] = GetParam();
  std::mt19937_64 rng(11);
  dense x = testkit::random_dense(rng, p, n);
  long pairs = lint::packed_size(classes);
  n_array<double, 2> omega(pairs, n);
  std::uniform_real_distribution<double> u(-1, 1);
  for (long k = 0; k < omega.size(); ++k) omega[k] = u(rng);
  n_array<double, 2> xv(p, n);
  for (long k = 0; k < xv.size(); ++k) xv[k] = x.v[k];
  n_array<double, 2, linb::symmetric_structure> h(shape<2>{m, m}, 0.0);
  compute_symmetric_patchwork_matrix(xv.cview(), omega.cview(), h.view());
  dense expected = reference_patchwork(x, omega, classes, m);
  for (long j = 0; j < m; ++j)
    for (long i = j; i < m; ++i) EXPECT_NEAR(h(i, j), expected(i, j), 1e-12) << i << "," << j;
  // The same from the pairwise products of X, in panels of eight pairs.
  n_array<double, 2> products;
  compute_pairwise_product_matrix(xv.cview(), products);
  ASSERT_EQ(products.rows(), 8 * n);
  ASSERT_EQ(products.columns(), (lint::packed_size(p) + 7) / 8);
  n_array<double, 2, linb::symmetric_structure> hp(shape<2>{m, m}, 0.0);
  compute_symmetric_patchwork_matrix(products.cview(), p, omega.cview(), hp.view());
  for (long j = 0; j < m; ++j)
    for (long i = j; i < m; ++i) EXPECT_NEAR(hp(i, j), expected(i, j), 1e-12) << "products " << i << "," << j;
}

INSTANTIATE_TEST_SUITE_P(shapes, dense_patchwork,
                         ::testing::Values(shape_case{1, 4, 4, 9}, shape_case{3, 4, 12, 7}, shape_case{3, 4, 11, 7},
                                           shape_case{2, 1, 1, 5}, shape_case{4, 3, 11, 6},
                                           shape_case{3, 37, 110, 70}, shape_case{5, 20, 99, 130}));

// Blocks with rows that sum to zero, the softmax's diag(pi) - pi pi^T at
// random predictors: from the pairwise products with zero_class_sums, the
// blocks of distinct classes are the bits of the full form (the same sums
// over the observations), and each diagonal block is minus the sum of its
// class's other blocks. Against that sum and against the blocks' own sum in
// long double: each of the K - 1 sums has n terms of two products, and they
// are added K - 1 at a time, so the error is at most gamma_(n + K + 1) times
// the terms' magnitudes (u = 2^-53); the blocks' own sum differs from it by
// the sum of x_e x_h times the rounding residue of each row's sum of the
// weights, computed here (the full form's error bound is the same gamma
// times the same magnitude, as |pi_b (1 - pi_b)| = sum_(c != b) pi_b pi_c).
TEST(dense_patchwork, with_zero_class_sums_takes_each_class_block_from_the_others) {
  for (auto [classes, p, n] : {std::array<long, 3>{4, 6, 40}, std::array<long, 3>{10, 5, 300}}) {
    SCOPED_TRACE(classes);
    long m = classes * p - 1, pairs = lint::packed_size(classes);
    std::mt19937_64 rng(17);
    std::normal_distribution<double> normal(0.0, 1.0);
    n_array<double, 2> x(p, n), omega(pairs, n);
    for (long k = 0; k < x.size(); ++k) x[k] = normal(rng);
    std::vector<double> pi(static_cast<std::size_t>(classes));
    for (long i = 0; i < n; ++i) {
      double total = 0.0;
      for (auto& v : pi) total += v = std::exp(2.0 * normal(rng));
      for (auto& v : pi) v /= total;
      for (long a = 0; a < classes; ++a)
        for (long b = a; b < classes; ++b)
          omega(lint::pair_index(classes, a, b), i) = (a == b ? pi[a] : 0.0) - pi[a] * pi[b];
    }
    n_array<double, 2> products;
    compute_pairwise_product_matrix(x.cview(), products);
    n_array<double, 2, linb::symmetric_structure> full(shape<2>{m, m}, 0.0), derived(shape<2>{m, m}, 0.0);
    compute_symmetric_patchwork_matrix(products.cview(), p, omega.cview(), full.view());
    compute_symmetric_patchwork_matrix(products.cview(), p, omega.cview(), derived.view(), true);
    double gamma = testkit::gamma(n + classes + 1);
    auto w = [&](long a, long b, long i) { return omega(lint::pair_index(classes, std::min(a, b), std::max(a, b)), i); };
    for (long j = 0; j < m; ++j) {
      for (long r = j; r < m; ++r) {
        long b = j / p, c = r / p, g = j % p, f = r % p;
        if (b != c) {
          EXPECT_EQ(derived(r, j), full(r, j)) << r << "," << j;
          continue;
        }
        long double exact = 0.0L, magnitude = 0.0L, residue = 0.0L;
        for (long i = 0; i < n; ++i) {
          long double xx = static_cast<long double>(x(f, i)) * x(g, i), row = 0.0L;
          for (long a = 0; a < classes; ++a) {
            row += w(b, a, i);
            if (a == b) continue;
            exact -= xx * w(b, a, i);
            magnitude += std::fabs(xx * w(b, a, i));
          }
          residue += xx * row;
        }
        double bound = gamma * static_cast<double>(magnitude);
        EXPECT_LE(std::fabs(derived(r, j) - static_cast<double>(exact)), bound) << r << "," << j;
        // The full form's own sum: exact + residue, within its own bound.
        EXPECT_NEAR(derived(r, j), full(r, j), 2 * bound + std::fabs(static_cast<double>(residue))) << r << "," << j;
      }
    }
  }
}

TEST(dense_patchwork, no_observations_gives_zeros) {
  n_array<double, 2> x(3, 0), omega(3, 0);
  n_array<double, 2, linb::symmetric_structure> h(shape<2>{5, 5}, 7.0);
  compute_symmetric_patchwork_matrix(x.cview(), omega.cview(), h.view());
  for (long j = 0; j < 5; ++j)
    for (long i = j; i < 5; ++i) EXPECT_EQ(h(i, j), 0.0);
}

// The patchwork of a cache takes the pairwise products for many classes and
// keeps them for the next patchwork of the same X; a repeated omega is
// copied from the cache.
TEST(dense_patchwork, a_cache_keeps_the_pairwise_products_of_many_classes) {
  for (long classes : {3L, 5L}) {
    long p = 4, n = 8, m = classes * p - 1;
    std::mt19937_64 rng(13);
    std::uniform_real_distribution<double> u(-1, 1);
    n_array<double, 2> x(p, n), omega(lint::packed_size(classes), n);
    for (long k = 0; k < x.size(); ++k) x[k] = u(rng);
    for (long k = 0; k < omega.size(); ++k) omega[k] = u(rng);
    n_array<double, 2, linb::symmetric_structure> direct(shape<2>{m, m}, 0.0), cached(shape<2>{m, m}, 0.0);
    compute_symmetric_patchwork_matrix(x.cview(), omega.cview(), direct.view());
    symmetric_patchwork_cache cache;
    for (int repeat = 0; repeat < 2; ++repeat) {
      compute_symmetric_patchwork_matrix(x.cview(), omega.cview(), cached.view(), cache);
      for (long j = 0; j < m; ++j)
        for (long i = j; i < m; ++i) EXPECT_NEAR(cached(i, j), direct(i, j), 1e-14) << classes << ": " << i << "," << j;
    }
    EXPECT_EQ(cache.pairwise_products.size() > 0, prefers_pairwise_products(p, n, classes)) << classes;
  }
  EXPECT_FALSE(prefers_pairwise_products(51, 2000, 3));
  EXPECT_TRUE(prefers_pairwise_products(51, 2000, 10));
  EXPECT_FALSE(prefers_pairwise_products(200, 1000, 10));
}

TEST(active_patchwork, equals_the_dense_hessian_at_the_active_weights) {
  // Three classes of five variables; classes 0 and 2 active with partly
  // shared variables, so the pair has shared, first-only and second-only
  // variables.
  long classes = 3, p = 5, n = 8, m = 15;
  std::mt19937_64 rng(5);
  dense x = testkit::random_dense(rng, p, n);
  n_array<double, 2> xv(p, n);
  for (long k = 0; k < xv.size(); ++k) xv[k] = x.v[k];
  n_array<double, 2> omega(6, n);
  std::uniform_real_distribution<double> u(-1, 1);
  for (long k = 0; k < omega.size(); ++k) omega[k] = u(rng);
  dense full = reference_patchwork(x, omega, classes, m);

  n_array<long, 1> active{0, 2, 3, 10, 11, 14};  // class 0: {0, 2, 3}; class 2: {0, 1, 4}
  active_variable_indexer indexer(classes, p, active.cview());
  // Omega over the active classes (0, 2): pairs (0,0), (0,2), (2,2) of the full set.
  n_array<double, 2> active_omega(3, n);
  for (long i = 0; i < n; ++i) {
    active_omega(0, i) = omega(testkit::packed_pair(3, 0, 0), i);
    active_omega(1, i) = omega(testkit::packed_pair(3, 0, 2), i);
    active_omega(2, i) = omega(testkit::packed_pair(3, 2, 2), i);
  }
  n_array<double, 2, linb::symmetric_structure> h(shape<2>{6, 6}, 0.0);
  compute_symmetric_patchwork_matrix(xv.cview(), &indexer, active_omega.cview(), h.view());
  for (long b = 0; b < 6; ++b)
    for (long a = b; a < 6; ++a) EXPECT_NEAR(h(a, b), full(active[a], active[b]), 1e-12) << a << "," << b;
}

} // namespace
} // namespace telka::glma
