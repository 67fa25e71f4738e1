#include "linear_algebra/blocked_cholesky.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/interruption.hpp"

namespace telka::lind {
namespace {

// A well-conditioned symmetric positive definite matrix of order m: the
// correlation exp(-|i - j| / 7) of points on a line, plus 0.5 on the
// diagonal, in full storage.
std::vector<double> spd_matrix(long m) {
  std::vector<double> a(m * m);
  for (long j = 0; j < m; ++j) {
    for (long i = 0; i < m; ++i) a[i + j * m] = std::exp(-std::fabs(double(i - j)) / 7.0) + (i == j ? 0.5 : 0.0);
  }
  return a;
}

// Orders across one, several and ragged column blocks.
class blocked_cholesky_test : public ::testing::TestWithParam<long> {};

TEST_P(blocked_cholesky_test, the_factor_reproduces_the_matrix) {
  long m = GetParam();
  auto a = spd_matrix(m);
  auto l = a;
  ASSERT_TRUE(compute_inplace_blocked_cholesky(n_array_view<double, 2, linb::symmetric_structure>(l.data(), m, m)));
  for (long j = 0; j < m; ++j) {
    EXPECT_GT(l[j + j * m], 0.0);
    for (long i = j; i < m; ++i) {
      double s = 0;
      for (long k = 0; k <= j; ++k) s += l[i + k * m] * l[j + k * m];
      ASSERT_NEAR(s, a[i + j * m], 1e-12) << i << "," << j;
    }
  }
}

TEST_P(blocked_cholesky_test, the_triangular_inverse_times_the_factor_is_the_identity) {
  long m = GetParam();
  auto l = spd_matrix(m);
  ASSERT_TRUE(compute_inplace_blocked_cholesky(n_array_view<double, 2, linb::symmetric_structure>(l.data(), m, m)));
  auto x = l;
  compute_inplace_blocked_triangular_inverse(n_array_view<double, 2, linb::lower_triangular_structure>(x.data(), m, m));
  for (long j = 0; j < m; ++j) {
    for (long i = j; i < m; ++i) {
      double s = 0;
      for (long k = j; k <= i; ++k) s += x[i + k * m] * l[k + j * m];
      // The eigenvalues of A lie in [0.5, 0.5 + coth(1/14)] = [0.5, 14.5],
      // so cond(L) <= sqrt(29) and each entry of X L - I is within
      // m cond(L) eps <= 300 x 5.4 x 2.2e-16 = 3.6e-13.
      ASSERT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(orders, blocked_cholesky_test, ::testing::Values(1L, 5L, 128L, 129L, 300L));

// An order whose large products are cut into several chunks: checked on a
// vector, L (L^T v) = A v and L^-1 (L v) = v.
TEST(blocked_cholesky, chunked_products_agree_on_a_vector) {
  long m = 2048;
  auto a = spd_matrix(m);
  std::vector<double> v(m), av(m, 0.0);
  for (long i = 0; i < m; ++i) v[i] = std::sin(0.37 * double(i));
  for (long j = 0; j < m; ++j) {
    for (long i = 0; i < m; ++i) av[i] += a[i + j * m] * v[j];
  }
  auto x = a;
  ASSERT_TRUE(compute_inplace_blocked_cholesky(n_array_view<double, 2, linb::symmetric_structure>(x.data(), m, m)));
  std::vector<double> ltv(m, 0.0), lltv(m, 0.0);
  for (long i = 0; i < m; ++i) {
    for (long k = i; k < m; ++k) ltv[i] += x[k + i * m] * v[k];
  }
  for (long i = 0; i < m; ++i) {
    for (long k = 0; k <= i; ++k) lltv[i] += x[i + k * m] * ltv[k];
  }
  for (long i = 0; i < m; ++i) ASSERT_NEAR(lltv[i], av[i], 1e-10 * std::fabs(av[i]) + 1e-10) << i;
  // L v and |L| |v|, then X = L^-1 in place.
  std::vector<double> lv(m, 0.0), lv_magnitude(m, 0.0);
  for (long i = 0; i < m; ++i) {
    for (long k = 0; k <= i; ++k) {
      lv[i] += x[i + k * m] * v[k];
      lv_magnitude[i] += std::fabs(x[i + k * m] * v[k]);
    }
  }
  compute_inplace_blocked_triangular_inverse(n_array_view<double, 2, linb::lower_triangular_structure>(x.data(), m, m));
  for (long i = 0; i < m; ++i) {
    double s = 0, bound = 0;
    for (long k = 0; k <= i; ++k) {
      s += x[i + k * m] * lv[k];
      bound += std::fabs(x[i + k * m]) * lv_magnitude[k];
    }
    // The computed inverse has |X L - I| <= c m u |X| |L| (a triangular
    // inverse by blocks, c a small constant), and forming L v and X (L v)
    // adds gamma_m |X| |L| |v| each: within 4 m u |X| |L| |v|, u = eps / 2.
    ASSERT_LE(std::fabs(s - v[i]), 2.0 * double(m) * 2.220446049250313e-16 * bound) << i;
  }
}

TEST(blocked_cholesky, refuses_a_matrix_that_is_not_positive_definite) {
  for (long bad : {0L, 130L, 299L}) {
    long m = 300;
    auto a = spd_matrix(m);
    a[bad + bad * m] = -5.0;
    EXPECT_FALSE(compute_inplace_blocked_cholesky(n_array_view<double, 2, linb::symmetric_structure>(a.data(), m, m)))
        << bad;
  }
}

TEST(blocked_cholesky, the_block_width_depends_on_the_order_alone_and_shrinks_with_it) {
  EXPECT_EQ(cholesky_block_width(1), 128);
  EXPECT_EQ(cholesky_block_width(2048), 128);
  EXPECT_EQ(cholesky_block_width(4096), 64);
  EXPECT_EQ(cholesky_block_width(8192), 32);
  EXPECT_EQ(cholesky_block_width(20000), 16);
}

TEST(blocked_cholesky, stops_at_a_requested_interruption) {
  long m = 200;
  auto a = spd_matrix(m);
  bassy::request_interruption();
  EXPECT_THROW(compute_inplace_blocked_cholesky(n_array_view<double, 2, linb::symmetric_structure>(a.data(), m, m)),
               bassy::interruption_error);
  EXPECT_THROW(compute_inplace_blocked_triangular_inverse(
                   n_array_view<double, 2, linb::lower_triangular_structure>(a.data(), m, m)),
               bassy::interruption_error);
  bassy::withdraw_interruption_request();
}

} // namespace
} // namespace telka::lind
