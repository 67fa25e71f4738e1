#include "glm/algorithm/sample_space_shifted_hessian.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "glm/algorithm/aloocv/aloocv_form.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::glma {
namespace {

// A dense GLM's inner Hessian pieces: features (p' x n, the bias row last
// when there is one), packed multinomial curvature blocks of D predictors
// (F reference classes: singular blocks when F = 0), the ridge diagonal (0
// for bias weights) and a scale.
struct hessian_problem {
  long d;
  long p;
  long n;
  long m;
  bool bias;
  n_array<double, 2> x;
  n_array<double, 2> a;
  n_array<double, 1> r;
  n_array<double, 1> s;
};

hessian_problem make_problem(long d, long reference, long p, long n, bool bias, bool short_last, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform(0.2, 1.5);
  hessian_problem h{.d = d, .p = p, .n = n, .m = d * p - (short_last ? 1 : 0), .bias = bias, .x = {}, .a = {}, .r = {}, .s = {}};
  h.x = n_array<double, 2>(p, n);
  for (long i = 0; i < n; ++i)
    for (long f = 0; f < p; ++f) h.x(f, i) = bias && f == p - 1 ? 1.0 : normal(rng);
  h.a = n_array<double, 2>(lint::packed_size(d), n);
  for (long i = 0; i < n; ++i) {
    std::vector<double> e(static_cast<std::size_t>(d));
    double z = static_cast<double>(reference);
    for (auto& v : e) z += (v = std::exp(normal(rng)));
    for (long a = 0; a < d; ++a)
      for (long c = a; c < d; ++c) {
        double pa = e[static_cast<std::size_t>(a)] / z, pc = e[static_cast<std::size_t>(c)] / z;
        h.a(lint::pair_index(d, a, c), i) = (a == c ? pa : 0.0) - pa * pc;
      }
  }
  h.r = n_array<double, 1>(h.m);
  h.s = n_array<double, 1>(h.m);
  for (long j = 0; j < h.m; ++j) {
    h.r(j) = bias && j % p == p - 1 ? 0.0 : 0.7;
    h.s(j) = uniform(rng);
  }
  return h;
}

// S^-1 (R + X_b A X_b^T) S^-1 + shift I, formed entry by entry.
std::vector<double> dense_matrix(hessian_problem const& h, double shift) {
  long m = h.m;
  std::vector<double> out(static_cast<std::size_t>(m * m));
  for (long j = 0; j < m; ++j)
    for (long k = 0; k < m; ++k) {
      long cj = j / h.p, fj = j % h.p, ck = k / h.p, fk = k % h.p;
      double sum = 0.0;
      for (long i = 0; i < h.n; ++i)
        sum += h.x(fj, i) * h.x(fk, i) * h.a(lint::pair_index(h.d, std::min(cj, ck), std::max(cj, ck)), i);
      if (j == k) sum += h.r(j);
      out[static_cast<std::size_t>(j + k * m)] = sum / (h.s(j) * h.s(k)) + (j == k ? shift : 0.0);
    }
  return out;
}

// Gaussian elimination with partial pivoting.
std::vector<double> dense_solve(std::vector<double> a, std::vector<double> b) {
  long n = static_cast<long>(b.size());
  auto at = [&](long i, long j) -> double& { return a[static_cast<std::size_t>(i + j * n)]; };
  for (long k = 0; k < n; ++k) {
    long piv = k;
    for (long i = k + 1; i < n; ++i)
      if (std::fabs(at(i, k)) > std::fabs(at(piv, k))) piv = i;
    for (long j = 0; j < n; ++j) std::swap(at(k, j), at(piv, j));
    std::swap(b[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(piv)]);
    for (long i = k + 1; i < n; ++i) {
      double f = at(i, k) / at(k, k);
      for (long j = k; j < n; ++j) at(i, j) -= f * at(k, j);
      b[static_cast<std::size_t>(i)] -= f * b[static_cast<std::size_t>(k)];
    }
  }
  for (long k = n - 1; k >= 0; --k) {
    double v = b[static_cast<std::size_t>(k)];
    for (long j = k + 1; j < n; ++j) v -= at(k, j) * b[static_cast<std::size_t>(j)];
    b[static_cast<std::size_t>(k)] = v / at(k, k);
  }
  return b;
}

// The factored system's solve of a fixed random right-hand side against
// the dense matrix's, to 1e-10 of the solution's largest entry.
void expect_dense_solve(sample_space_shifted_hessian const& system, hessian_problem const& h, double shift) {
  std::mt19937_64 rng(9);
  std::normal_distribution<double> normal;
  std::vector<double> b(static_cast<std::size_t>(h.m));
  for (auto& v : b) v = normal(rng);
  auto expected = dense_solve(dense_matrix(h, shift), b);
  n_array<double, 1> x(h.m);
  for (long j = 0; j < h.m; ++j) x(j) = b[static_cast<std::size_t>(j)];
  system.solve(x.view());
  double scale = 0.0;
  for (double v : expected) scale = std::max(scale, std::fabs(v));
  for (long j = 0; j < h.m; ++j) EXPECT_NEAR(x(j), expected[static_cast<std::size_t>(j)], 1e-10 * scale) << j;
}

struct solve_case {
  std::string name;
  long d;
  long reference;
  long p;
  long n;
  bool bias;
  bool short_last;
};

// Around the switch (n D = m - 1, m, m + 1), both links (F = 0 with its
// singular curvature blocks, F = 1), with and without bias weights, one class
// and a short last class.
std::vector<solve_case> solve_cases() {
  return {
      {"two predictors, bias, short last, nD = m - 1", 2, 0, 5, 4, true, true},
      {"two predictors, bias, short last, nD = m + 1", 2, 0, 5, 5, true, true},
      {"two predictors, no bias, nD = m", 2, 0, 5, 5, false, false},
      {"two predictors, no bias, nD = m - 2", 2, 1, 5, 4, false, false},
      {"three predictors, bias, nD = m", 3, 1, 4, 4, true, false},
      {"three predictors, bias, short last, nD = m + 1", 3, 0, 4, 4, true, true},
      {"three predictors, no bias, nD = m - 3", 3, 0, 4, 3, false, false},
      {"one predictor, bias, nD = m - 1", 1, 1, 6, 5, true, false},
      {"wide: two predictors, bias, short last", 2, 0, 30, 6, true, true},
  };
}

TEST(sample_space_shifted_hessian, solves_agree_with_the_dense_matrix) {
  for (auto const& c : solve_cases()) {
    auto h = make_problem(c.d, c.reference, c.p, c.n, c.bias, c.short_last, 5);
    sample_space_shifted_hessian system(h.x.cview(), h.a.cview(), n_array<double, 1>(h.r.cview()),
                                      n_array<double, 1>(h.s.cview()));
    // 0 leaves the bias weights without a diagonal of their own.
    for (double shift : {0.0, 1e-3, 0.8}) {
      SCOPED_TRACE(c.name + ", shift " + std::to_string(shift));
      ASSERT_TRUE(system.factor(shift));
      expect_dense_solve(system, h, shift);
    }
  }
}

// A link without a reference class has blocks that annihilate the all-ones
// vector: split on its complement, the system has n (D - 1) rows and its
// solves (with and without the Gram cache, which refines them) still
// match the dense matrix.
TEST(sample_space_shifted_hessian, contrast_blocks_give_the_dense_solves) {
  for (auto const& c : solve_cases()) {
    if (c.reference != 0 || c.d < 2) continue;
    auto h = make_problem(c.d, c.reference, c.p, c.n, c.bias, c.short_last, 5);
    for (bool cached : {false, true}) {
      sample_gram_cache cache;
      sample_space_shifted_hessian system(h.x.cview(), h.a.cview(), n_array<double, 1>(h.r.cview()),
                                          n_array<double, 1>(h.s.cview()), cached ? &cache : nullptr, true);
      for (double shift : {0.0, 1e-3, 0.8}) {
        SCOPED_TRACE(c.name + ", cached " + std::to_string(cached) + ", shift " + std::to_string(shift));
        ASSERT_TRUE(system.factor(shift));
        expect_dense_solve(system, h, shift);
      }
    }
  }
}

// One Gram cache serves every system of a fit: at no shift a class whose
// penalized weights share one strength takes its Gram block from it (the
// scale cancels), whatever the scale and the curvature; strengths that
// differ between classes divide the same Gram, and a class whose strengths
// differ among its weights (the first) forms its own block. Every solve matches the
// dense matrix.
TEST(sample_space_shifted_hessian, a_shared_gram_cache_gives_the_dense_solves) {
  enum class strengths { shared, per_class, mixed };
  for (auto const& c : solve_cases())
    for (auto kind : {strengths::shared, strengths::per_class, strengths::mixed}) {
      // The features of the first problem throughout: the cache holds one X.
      auto first = make_problem(c.d, c.reference, c.p, c.n, c.bias, c.short_last, 5);
      sample_gram_cache cache;
      for (unsigned seed : {5u, 6u}) {
        auto h = make_problem(c.d, c.reference, c.p, c.n, c.bias, c.short_last, seed);
        h.x = first.x.cview();
        for (long j = 0; j < h.m; ++j) {
          if (h.r(j) == 0.0) continue;
          if (kind == strengths::per_class) h.r(j) = 0.7 + 0.6 * static_cast<double>(j / h.p);
          if (kind == strengths::mixed && j == 0) h.r(j) = 1.9;
        }
        sample_space_shifted_hessian system(first.x.cview(), h.a.cview(), n_array<double, 1>(h.r.cview()),
                                            n_array<double, 1>(h.s.cview()), &cache);
        for (double shift : {0.0, 0.8}) {
          SCOPED_TRACE(c.name + ", strengths " + std::to_string(static_cast<int>(kind)) + ", seed " +
                       std::to_string(seed) + ", shift " + std::to_string(shift));
          ASSERT_TRUE(system.factor(shift));
          expect_dense_solve(system, h, shift);
        }
      }
      // Only a lone class of mixed strengths leaves the cache unused.
      EXPECT_EQ(cache.gram.rows(), kind == strengths::mixed && c.d == 1 ? 0 : c.n) << c.name;
    }
}

// Without a penalty and without a shift nothing keeps a direction of the
// weights beyond the samples' span from costing nothing: the matrix is
// singular, and the factorization says so instead of solving.
TEST(sample_space_shifted_hessian, a_singular_matrix_is_not_factored) {
  auto h = make_problem(2, 1, 6, 2, true, false, 3);
  for (long j = 0; j < h.m; ++j) h.r(j) = 0.0;
  sample_space_shifted_hessian system(h.x.cview(), h.a.cview(), n_array<double, 1>(h.r.cview()),
                                      n_array<double, 1>(h.s.cview()));
  EXPECT_FALSE(system.factor(0.0));
  EXPECT_TRUE(system.factor(0.5));
}

TEST(sample_space_shifted_hessian, a_negative_diagonal_is_left_to_the_dense_factorization) {
  auto h = make_problem(2, 1, 3, 4, false, false, 4);
  h.r(2) = -3.0;
  sample_space_shifted_hessian system(h.x.cview(), h.a.cview(), n_array<double, 1>(h.r.cview()),
                                      n_array<double, 1>(h.s.cview()));
  EXPECT_FALSE(system.factor(0.0));
}

TEST(sample_space_shifted_hessian, the_form_is_chosen_by_the_extents) {
  auto sample_space = [](long weights, long predictors, long observations) {
    return glmalo::choose_aloocv_form({.weights = weights, .predictors = predictors, .observations = observations}) ==
           glmalo::aloocv_form::sample_space;
  };
  EXPECT_TRUE(sample_space(601, 3, 200));
  EXPECT_FALSE(sample_space(600, 3, 200));
  EXPECT_FALSE(sample_space(599, 3, 200));
}

} // namespace
} // namespace telka::glma
