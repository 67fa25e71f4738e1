// The one-pass traces tr(A B_k) and tr(A_a A_b) of symmetric matrices: the
// same bits as one trace at a time, the value of the full double sum over
// both triangles, and the compensation that a plain sum lacks.
#include <array>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "linear_algebra/product/full_symmetric.hpp"
#include "n_array/type/n_array.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::linp {
namespace {

using testkit::random_symmetric;

// tr(A B) = sum over i, j of A_ij B_ji, in long double over both triangles.
long double reference_trace(n_array<double, 2> const& a, n_array<double, 2> const& b) {
  long double s = 0.0L;
  for (long j = 0; j < a.rows(); ++j) {
    for (long i = 0; i < a.rows(); ++i) s += static_cast<long double>(a(i, j)) * b(j, i);
  }
  return s;
}

TEST(symmetric_trace_products, equal_one_trace_at_a_time_to_the_bit) {
  // Orders below, at and across the 64-column blocks of the single trace.
  for (long n : {0L, 1L, 2L, 7L, 64L, 65L, 130L}) {
    std::mt19937_64 rng(static_cast<unsigned long>(n) + 11);
    auto a = random_symmetric(n, rng);
    auto b = random_symmetric(n, rng);
    auto c = random_symmetric(n, rng);
    auto got = symmetric_trace_products<3>(a.cview(), {a.cview(), b.cview(), c.cview()});
    n_array<double, 2> const* partners[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
      double single = linp::symmetric_trace_product(a.cview(), partners[k]->cview());
      EXPECT_EQ(got[k], single) << "n = " << n << ", k = " << k;
      long double exact = reference_trace(a, *partners[k]);
      EXPECT_NEAR(got[k], static_cast<double>(exact), 1e-14 * (1.0 + std::fabs(static_cast<double>(exact))))
          << "n = " << n << ", k = " << k;
    }
  }
}

// tr(A B) as neumaier_sum adds it: the diagonal products, plus twice the
// strictly lower ones column by column, each part compensated.
double neumaier_trace(n_array<double, 2> const& a, n_array<double, 2> const& b) {
  neumaier_sum diagonal, strict;
  for (long j = 0; j < a.rows(); ++j) {
    diagonal.add(a(j, j) * b(j, j));
    for (long i = j + 1; i < a.rows(); ++i) strict.add(a(i, j) * b(i, j));
  }
  return diagonal.result() + 2.0 * strict.result();
}

TEST(symmetric_trace_pairs, equal_neumaier_sums_to_the_bit) {
  // An odd and an even number of pairs; entries of mixed signs and sizes, so
  // that the sums and their terms take turns at being the larger.
  for (long n : {1L, 2L, 9L, 130L}) {
    std::mt19937_64 rng(static_cast<unsigned long>(n) + 41);
    n_array<double, 2> m[3] = {random_symmetric(n, rng), random_symmetric(n, rng), random_symmetric(n, rng)};
    std::uniform_real_distribution<double> exponent(-30.0, 30.0);
    for (long j = 0; j < n; ++j) {
      for (long i = j; i < n; ++i) m[2](i, j) = m[2](j, i) = m[2](i, j) * std::exp2(exponent(rng));
    }
    std::array<n_array_view<double const, 2>, 3> views = {m[0].cview(), m[1].cview(), m[2].cview()};
    constexpr trace_pair_list<5> odd = {{{0, 2}, {1, 2}, {2, 2}, {0, 1}, {2, 0}}};
    auto got_odd = symmetric_trace_pairs<3, odd>(views);
    for (std::size_t k = 0; k < odd.size(); ++k)
      EXPECT_EQ(got_odd[k], neumaier_trace(m[odd[k][0]], m[odd[k][1]])) << "n = " << n << ", k = " << k;
    constexpr trace_pair_list<2> even = {{{2, 1}, {0, 0}}};
    auto got_even = symmetric_trace_pairs<3, even>(views);
    for (std::size_t k = 0; k < even.size(); ++k)
      EXPECT_EQ(got_even[k], neumaier_trace(m[even[k][0]], m[even[k][1]])) << "n = " << n << ", k = " << k;
  }
}

TEST(symmetric_trace_pairs, equal_one_trace_at_a_time_to_the_bit) {
  // Pairs of three matrices in any order, a matrix with itself among them.
  constexpr trace_pair_list<6> pairs = {{{0, 0}, {0, 1}, {1, 2}, {2, 2}, {2, 0}, {1, 1}}};
  for (long n : {0L, 1L, 2L, 7L, 64L, 65L, 130L}) {
    std::mt19937_64 rng(static_cast<unsigned long>(n) + 29);
    n_array<double, 2> m[3] = {random_symmetric(n, rng), random_symmetric(n, rng), random_symmetric(n, rng)};
    auto got = symmetric_trace_pairs<3, pairs>({m[0].cview(), m[1].cview(), m[2].cview()});
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      auto const& a = m[pairs[k][0]];
      auto const& b = m[pairs[k][1]];
      EXPECT_EQ(got[k], linp::symmetric_trace_product(a.cview(), b.cview())) << "n = " << n << ", k = " << k;
      long double exact = reference_trace(a, b);
      EXPECT_NEAR(got[k], static_cast<double>(exact), 1e-14 * (1.0 + std::fabs(static_cast<double>(exact))))
          << "n = " << n << ", k = " << k;
    }
  }
}

TEST(symmetric_entry_trace_pairs, equal_the_traces_of_the_stored_matrices) {
  // Entries formed in the pass, A + B and A - 2 B, against the same matrices
  // stored whole.
  long n = 67;
  std::mt19937_64 rng(5);
  auto a = random_symmetric(n, rng);
  auto b = random_symmetric(n, rng);
  n_array<double, 2> sum(n, n), difference(n, n);
  for (long j = 0; j < n; ++j) {
    for (long i = 0; i < n; ++i) {
      sum(i, j) = a(i, j) + b(i, j);
      difference(i, j) = a(i, j) - 2.0 * b(i, j);
    }
  }
  constexpr trace_pair_list<3> pairs = {{{0, 0}, {0, 1}, {1, 1}}};
  auto entries = [&](long i, long j) {
    return std::array<double, 2>{a(i, j) + b(i, j), a(i, j) - 2.0 * b(i, j)};
  };
  auto got = symmetric_entry_trace_pairs<2, pairs>(n, entries);
  auto stored = symmetric_trace_pairs<2, pairs>({sum.cview(), difference.cview()});
  for (std::size_t k = 0; k < pairs.size(); ++k) EXPECT_EQ(got[k], stored[k]) << "k = " << k;
  EXPECT_NEAR(got[1], static_cast<double>(reference_trace(sum, difference)), 1e-12);
}

TEST(symmetric_trace_products, compensate_cancelling_terms) {
  // The strictly lower products 1e16, 1, -1e16 and 1 sum to 2, which a plain
  // left-to-right sum loses (1e16 + 1 rounds back to 1e16); the diagonal is
  // zero, so the trace is twice that, 4.
  n_array<double, 2> a(5, 5);
  n_array<double, 2> ones(5, 5);
  for (long j = 0; j < 5; ++j) {
    for (long i = 0; i < 5; ++i) {
      a(i, j) = 0.0;
      ones(i, j) = 1.0;
    }
  }
  double strict[4] = {1e16, 1.0, -1e16, 1.0};
  long rows[4] = {1, 2, 3, 4};
  for (int k = 0; k < 4; ++k) a(rows[k], 0) = a(0, rows[k]) = strict[k];
  auto got = symmetric_trace_products<1>(ones.cview(), {a.cview()});
  EXPECT_EQ(got[0], 4.0);
}

} // namespace
} // namespace telka::linp
