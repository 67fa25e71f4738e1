#pragma once

#include <cstdint>

// Real one-dimensional discrete Fourier transforms of `count` signals of n
// reals at once, unscaled in both directions.
namespace telka::mbktr {

// X_k = sum_j x_j e^(-2 pi i j k / n) for k = 0 to n/2: the real parts go to
// re_out and, unless im_out is null, the imaginary parts to im_out; the
// outputs advance by n/2 + 1 per signal, the input by n.
void compute_discrete_fourier_transform_1d(double* re_out, double* im_out, double const* input, std::int64_t n,
                                           std::int64_t count);

// x_j = sum over the conjugate-even spectrum of X_k e^(2 pi i j k / n), from
// n/2 + 1 coefficients per signal (imaginary parts 0 when im_in is null). No
// division by n: the forward transform followed by this one gives n x.
void compute_discrete_fourier_inverse_transform_1d(double* out, double const* re_in, double const* im_in,
                                                   std::int64_t n, std::int64_t count);

// The same in single precision.
void compute_discrete_fourier_transform_1d(float* re_out, float* im_out, float const* input, std::int64_t n,
                                           std::int64_t count);
void compute_discrete_fourier_inverse_transform_1d(float* out, float const* re_in, float const* im_in, std::int64_t n,
                                                   std::int64_t count);

} // namespace telka::mbktr
