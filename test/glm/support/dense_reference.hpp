#pragma once

// Straightforward dense reference computations for the GLM tests: plain
// loops over full matrices, independent of the packed and blocked code.
#include <cmath>
#include <random>
#include <vector>

namespace telka::glmtest {

struct dense {
  long rows = 0, cols = 0;
  std::vector<double> v;
  dense() = default;
  dense(long r, long c, double fill = 0.0) : rows(r), cols(c), v(r * c, fill) {}
  double& operator()(long i, long j) { return v[i + j * rows]; }
  double operator()(long i, long j) const { return v[i + j * rows]; }
};

inline dense random_matrix(std::mt19937_64& rng, long r, long c, double lo = -1.0, double hi = 1.0) {
  std::uniform_real_distribution<double> u(lo, hi);
  dense m(r, c);
  for (auto& x : m.v) x = u(rng);
  return m;
}

inline dense multiply(dense const& a, dense const& b) {
  dense c(a.rows, b.cols);
  for (long j = 0; j < b.cols; ++j)
    for (long k = 0; k < a.cols; ++k)
      for (long i = 0; i < a.rows; ++i) c(i, j) += a(i, k) * b(k, j);
  return c;
}

inline dense transpose(dense const& a) {
  dense t(a.cols, a.rows);
  for (long j = 0; j < a.cols; ++j)
    for (long i = 0; i < a.rows; ++i) t(j, i) = a(i, j);
  return t;
}

// Inverse by Gauss-Jordan elimination with partial pivoting.
inline dense inverse(dense a) {
  long n = a.rows;
  dense inv(n, n);
  for (long i = 0; i < n; ++i) inv(i, i) = 1.0;
  for (long c = 0; c < n; ++c) {
    long p = c;
    for (long r = c + 1; r < n; ++r)
      if (std::fabs(a(r, c)) > std::fabs(a(p, c))) p = r;
    for (long j = 0; j < n; ++j) {
      std::swap(a(c, j), a(p, j));
      std::swap(inv(c, j), inv(p, j));
    }
    double d = a(c, c);
    for (long j = 0; j < n; ++j) {
      a(c, j) /= d;
      inv(c, j) /= d;
    }
    for (long r = 0; r < n; ++r) {
      if (r == c) continue;
      double f = a(r, c);
      if (f == 0.0) continue;
      for (long j = 0; j < n; ++j) {
        a(r, j) -= f * a(c, j);
        inv(r, j) -= f * inv(c, j);
      }
    }
  }
  return inv;
}

// X_i of the weight layout: m x D, column c = x_i in class c's rows (only the
// first m - c p' of them for a short last class).
inline dense class_embedding(dense const& x, long i, long classes, long m) {
  long p = x.rows;
  dense e(m, classes);
  for (long c = 0; c < classes; ++c)
    for (long f = 0; f < p && c * p + f < m; ++f) e(c * p + f, c) = x(f, i);
  return e;
}

inline long packed_pair(long d, long a, long b) {
  if (a > b) std::swap(a, b);
  return a * d - a * (a - 1) / 2 + (b - a);
}

} // namespace telka::glmtest
