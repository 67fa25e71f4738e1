#pragma once

#include <cstring>

namespace telka::mbkcst {

// out[c * ldo] = sum_r a[r + c * lda] b[r + c * ldb] for the `count` column
// pairs c, each summed left to right from 0 exactly as a plain dot product.
// Four sums run side by side in registers: one alone waits on the latency
// of every addition, four keep the adder busy and give the same numbers.
inline void compute_strided_dots(double const* a, long lda, double const* b, long ldb, long length, long count,
                                 double* out, long ldo) {
  long c = 0;
  for (; c + 4 <= count; c += 4) {
    double const *a0 = a + c * lda, *a1 = a0 + lda, *a2 = a1 + lda, *a3 = a2 + lda;
    double const *b0 = b + c * ldb, *b1 = b0 + ldb, *b2 = b1 + ldb, *b3 = b2 + ldb;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (long r = 0; r < length; ++r) {
      s0 += a0[r] * b0[r];
      s1 += a1[r] * b1[r];
      s2 += a2[r] * b2[r];
      s3 += a3[r] * b3[r];
    }
    out[c * ldo] = s0;
    out[(c + 1) * ldo] = s1;
    out[(c + 2) * ldo] = s2;
    out[(c + 3) * ldo] = s3;
  }
  for (; c < count; ++c) {
    double s = 0.0;
    for (long r = 0; r < length; ++r) s += a[r + c * lda] * b[r + c * ldb];
    out[c * ldo] = s;
  }
}

// out[r] = sum_k a[r + k lda] x[k stride] for rows r = 0..rows-1 of a
// rows x d matrix, each sum over k from 0 in order, exactly as a plain dot
// product: two rows at a time in the lanes of a vector, eight rows as four
// such sums side by side so that no addition waits on the one before.
inline void compute_plain_matrix_vector_product(double const* a, long lda, double const* x, long stride, long rows,
                                                long d, double* out) {
  using pair = double __attribute__((vector_size(2 * sizeof(double))));
  long r = 0;
  for (; r + 8 <= rows; r += 8) {
    pair s0 = {0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
    for (long k = 0; k < d; ++k) {
      double const* column = a + r + k * lda;
      double xk = x[k * stride];
      pair c0, c1, c2, c3;
      std::memcpy(&c0, column, sizeof c0);
      std::memcpy(&c1, column + 2, sizeof c1);
      std::memcpy(&c2, column + 4, sizeof c2);
      std::memcpy(&c3, column + 6, sizeof c3);
      s0 += c0 * xk;
      s1 += c1 * xk;
      s2 += c2 * xk;
      s3 += c3 * xk;
    }
    std::memcpy(out + r, &s0, sizeof s0);
    std::memcpy(out + r + 2, &s1, sizeof s1);
    std::memcpy(out + r + 4, &s2, sizeof s2);
    std::memcpy(out + r + 6, &s3, sizeof s3);
  }
  for (; r + 2 <= rows; r += 2) {
    pair sum = {0.0, 0.0};
    for (long k = 0; k < d; ++k) {
      pair column;
      std::memcpy(&column, a + r + k * lda, sizeof column);
      sum += column * x[k * stride];
    }
    std::memcpy(out + r, &sum, sizeof sum);
  }
  for (; r < rows; ++r) {
    double sum = 0.0;
    for (long k = 0; k < d; ++k) sum += a[r + k * lda] * x[k * stride];
    out[r] = sum;
  }
}

namespace detail {

// The first 4 groups rows of compute_plain_matrix_multivector_product
// for V vectors (V <= 4): 2 V pairs of sums in registers.
template <int V>
inline void compute_multivector_row_groups(double const* a, long lda, double const* x, long stride, long ldx,
                                           long groups, long d, double* out, long ldo) {
  using pair = double __attribute__((vector_size(2 * sizeof(double))));
  for (long g = 0; g < groups; ++g) {
    long r = 4 * g;
    pair s[V][2];
    for (int v = 0; v < V; ++v) s[v][0] = s[v][1] = pair{0.0, 0.0};
    for (long k = 0; k < d; ++k) {
      double const* column = a + r + k * lda;
      pair c0, c1;
      std::memcpy(&c0, column, sizeof c0);
      std::memcpy(&c1, column + 2, sizeof c1);
      for (int v = 0; v < V; ++v) {
        double xk = x[k * stride + v * ldx];
        s[v][0] += c0 * xk;
        s[v][1] += c1 * xk;
      }
    }
    for (int v = 0; v < V; ++v) {
      std::memcpy(out + r + v * ldo, &s[v][0], sizeof s[v][0]);
      std::memcpy(out + r + 2 + v * ldo, &s[v][1], sizeof s[v][1]);
    }
  }
}

} // namespace detail

// out[r + v ldo] = sum_k a[r + k lda] x[k stride + v ldx] for the vectors
// v = 0..vectors-1 and rows r = 0..rows-1 of a rows x d matrix: the sums of
// compute_plain_matrix_vector_product for each vector, bit for bit, with
// each column of a read once for up to four vectors (the matrix from
// memory once for them, not once per vector).
inline void compute_plain_matrix_multivector_product(double const* a, long lda, double const* x, long stride, long ldx,
                                                     long vectors, long rows, long d, double* out, long ldo) {
  for (long first = 0; first < vectors; first += 4) {
    long count = vectors - first < 4 ? vectors - first : 4;
    double const* xs = x + first * ldx;
    double* outs = out + first * ldo;
    long groups = rows / 4;
    switch (count) {
    case 1:
      detail::compute_multivector_row_groups<1>(a, lda, xs, stride, ldx, groups, d, outs, ldo);
      break;
    case 2:
      detail::compute_multivector_row_groups<2>(a, lda, xs, stride, ldx, groups, d, outs, ldo);
      break;
    case 3:
      detail::compute_multivector_row_groups<3>(a, lda, xs, stride, ldx, groups, d, outs, ldo);
      break;
    default:
      detail::compute_multivector_row_groups<4>(a, lda, xs, stride, ldx, groups, d, outs, ldo);
      break;
    }
    long done = 4 * groups;
    for (long v = 0; v < count; ++v)
      compute_plain_matrix_vector_product(a + done, lda, xs + v * ldx, stride, rows - done, d, outs + v * ldo + done);
  }
}

} // namespace telka::mbkcst
