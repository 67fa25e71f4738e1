/*
 * Checks the real one-dimensional forward and inverse transforms against hand-computed values,
 * reference coefficients and each other. A signal of length n has n / 2 + 1 complex coefficients,
 * held in separate real and imaginary arrays, and several signals lie one after another in each
 * array. The caller sizes the buffers. Neither direction divides by n, so a forward transform
 * followed by an inverse gives n times the signal.
 */
#include "math_backend/transform/discrete_fourier_transform.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::mbktr {
namespace {

// The coefficient at frequency 0 is the sum 1 + 1 + 1 + 1 = 4 and the others cancel, so the
// unscaled inverse returns 4 instead of 1. The outputs start at -1, so a coefficient left
// unwritten cannot pass for an expected zero.
TEST(discrete_fourier_transform, constant_signal) {
  std::vector<double> x{1, 1, 1, 1}, re(3, -1), im(3, -1), back(4);
  compute_discrete_fourier_transform_1d(re.data(), im.data(), x.data(), 4, 1);
  EXPECT_EQ(re, (std::vector<double>{4, 0, 0}));
  EXPECT_EQ(im, (std::vector<double>{0, 0, 0}));
  compute_discrete_fourier_inverse_transform_1d(back.data(), re.data(), im.data(), 4, 1);
  EXPECT_EQ(back, (std::vector<double>{4, 4, 4, 4}));
}

// Expected coefficients from numpy.fft.rfft of the same signals.
TEST(discrete_fourier_transform, agrees_with_numpy_for_odd_and_even_lengths) {
  std::vector<double> x5{1, -2, 0.5, 3, 4};
  std::vector<double> re5(3), im5(3);
  compute_discrete_fourier_transform_1d(re5.data(), im5.data(), x5.data(), 5, 1);
  std::vector<double> numpy_re5{6.5, -1.2135254915624212, 0.4635254915624212};
  std::vector<double> numpy_im5{0, 7.1758022285021035, 1.1490702230169552};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(re5[k], numpy_re5[k], 1e-14);
    EXPECT_NEAR(im5[k], numpy_im5[k], 1e-14);
  }
  // An even length ends with a coefficient at half the sampling rate, the alternating sum 1 + 2 +
  // 0.5 - 3 + 4 + 1.5 = 6, whose imaginary part is 0. Length 5 above has no such coefficient.
  std::vector<double> x6{1, -2, 0.5, 3, 4, -1.5};
  std::vector<double> re6(4), im6(4);
  compute_discrete_fourier_transform_1d(re6.data(), im6.data(), x6.data(), 6, 1);
  std::vector<double> numpy_re6{5, -6, 3.5, 6};
  std::vector<double> numpy_im6{0, 3.464101615137755, -2.5980762113533156, 0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(re6[k], numpy_re6[k], 1e-14);
    EXPECT_NEAR(im6[k], numpy_im6[k], 1e-14);
  }
}

TEST(discrete_fourier_transform, forward_then_inverse_is_n_times_the_signal) {
  for (std::int64_t n : {1, 2, 5, 8, 33, 128}) {
    std::int64_t count = 3;
    std::int64_t coefficients = n / 2 + 1;
    auto x = testkit::random_matrix(n, count, 3);
    std::vector<double> re(coefficients * count), im(coefficients * count), back(n * count);
    compute_discrete_fourier_transform_1d(re.data(), im.data(), x.data(), n, count);
    compute_discrete_fourier_inverse_transform_1d(back.data(), re.data(), im.data(), n, count);
    // The tolerance grows with n because the compared values are n times the signal.
    for (std::int64_t i = 0; i < n * count; ++i) EXPECT_NEAR(back[i], double(n) * x[i], 1e-12 * n) << n;
  }
}

TEST(discrete_fourier_transform, several_signals_advance_by_their_coefficient_count) {
  // Three signals of length 5: 3 coefficients each; the second is zero.
  std::vector<double> x{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0};
  // The third signal is an impulse of height 2, so its coefficients are all 2. They must start at
  // index 6, since outputs advance by 3 per signal while inputs advance by 5.
  std::vector<double> re(9, -1), im(9, -1);
  compute_discrete_fourier_transform_1d(re.data(), im.data(), x.data(), 5, 3);
  std::vector<double> expected_re{5, 0, 0, 0, 0, 0, 2, 2, 2};
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(re[k], expected_re[k], 1e-15) << k;
    EXPECT_NEAR(im[k], 0, 1e-15) << k;
  }
}

TEST(discrete_fourier_transform, null_imaginary_parts) {
  // Without its imaginary parts the spectrum no longer determines the signal, so the inverse gives
  // 4, 12, 12, 12 and not 4 times the input, which would be 4, 8, 12, 16.
  std::vector<double> x{1, 2, 3, 4}, re(3), back(4);
  compute_discrete_fourier_transform_1d(re.data(), nullptr, x.data(), 4, 1);
  EXPECT_EQ(re, (std::vector<double>{10, -2, -2}));
  // The real spectrum (10, -2, -2) alone: x_j = 10 - 4 cos(pi j / 2) - 2 (-1)^j,
  // as 4 * numpy.fft.irfft([10, -2, -2], 4) gives.
  compute_discrete_fourier_inverse_transform_1d(back.data(), re.data(), nullptr, 4, 1);
  EXPECT_EQ(back, (std::vector<double>{4, 12, 12, 12}));
}

TEST(discrete_fourier_transform, impossible_length_is_a_transform_error) {
  std::vector<double> x(4), re(4);
  // Within this scope the panic arrives as an exception that the test can catch. The message is
  // expected both in the exception and on stderr, newline included.
  bassy::panic_recovery_scope scope;
  testing::internal::CaptureStderr();
  try {
    compute_discrete_fourier_transform_1d(re.data(), nullptr, x.data(), 0, 1);
    ADD_FAILURE();
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "Discrete Fourier Transform error: invalid transform length 0\n");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Discrete Fourier Transform error: invalid transform length 0\n");
}


TEST(discrete_fourier_transform, single_precision_agrees_with_double_precision) {
  for (std::int64_t n : {1, 4, 7}) {
    std::int64_t coefficients = n / 2 + 1;
    auto x = testkit::random_matrix(n, 2, 5);
    std::vector<float> xf(x.data(), x.data() + 2 * n);
    std::vector<double> re(2 * coefficients), im(2 * coefficients);
    std::vector<float> ref(2 * coefficients), imf(2 * coefficients), backf(2 * n);
    compute_discrete_fourier_transform_1d(re.data(), im.data(), x.data(), n, 2);
    compute_discrete_fourier_transform_1d(ref.data(), imf.data(), xf.data(), n, 2);
    for (std::int64_t k = 0; k < 2 * coefficients; ++k) {
      // Float rounding dominates here, so the bound is far wider than in the double tests and
      // again scales with n.
      EXPECT_NEAR(ref[k], re[k], 1e-5 * n);
      EXPECT_NEAR(imf[k], im[k], 1e-5 * n);
    }
    compute_discrete_fourier_inverse_transform_1d(backf.data(), ref.data(), imf.data(), n, 2);
    for (std::int64_t i = 0; i < 2 * n; ++i) EXPECT_NEAR(backf[i], float(n) * xf[i], 1e-5f * n);
  }
}

} // namespace
} // namespace telka::mbktr
