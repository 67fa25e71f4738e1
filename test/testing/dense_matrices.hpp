#pragma once

// Dense matrices for tests: written row by row as in the mathematics, filled
// with reproducible random numbers, and the plain reference computations
// (sums of products in index order, a Gauss-Jordan inverse) that the library
// calls and the packed and blocked code are checked against. Three forms
// serve three layers: column-major buffers with a leading dimension for the
// math-backend wrappers, owning n-arrays for the linear algebra, and the
// plain record `dense` for the model tests.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "n_array/n_array.hpp"

namespace telka::testkit {

// Uniform numbers in [lo, hi) into the rows x columns matrix at data with
// leading dimension ld, column by column.
template <class Engine, class T>
void fill_uniform(Engine& engine, T* data, long rows, long columns, long ld, double lo = -1.0, double hi = 1.0) {
  std::uniform_real_distribution<double> uniform(lo, hi);
  for (long j = 0; j < columns; ++j)
    for (long i = 0; i < rows; ++i) data[i + j * ld] = static_cast<T>(uniform(engine));
}

// Element (i, j) of the plain product op(A) op(B) with inner dimension k,
// summed in index order; A and B are anything with element access (i, j).
template <class A, class B>
double product_element(A const& a, bool ta, B const& b, bool tb, long k, long i, long j) {
  double s = 0.0;
  for (long l = 0; l < k; ++l) s += double(ta ? a(l, i) : a(i, l)) * double(tb ? b(j, l) : b(l, j));
  return s;
}

// Column-major buffers.

// The matrix given row by row, with leading dimension ld (the number of rows
// when 0).
inline std::vector<double> column_major(std::initializer_list<std::initializer_list<double>> rows,
                                        std::int64_t ld = 0) {
  std::int64_t m = static_cast<std::int64_t>(rows.size());
  std::int64_t n = m == 0 ? 0 : static_cast<std::int64_t>(rows.begin()->size());
  if (ld == 0) ld = m;
  std::vector<double> a(static_cast<std::size_t>(ld * n), 0.0);
  std::int64_t i = 0;
  for (auto const& row : rows) {
    std::int64_t j = 0;
    for (double v : row) a[static_cast<std::size_t>(i + j++ * ld)] = v;
    ++i;
  }
  return a;
}

// Uniform in [-1, 1) from the seed; entries past the rows stay 0.
template <class T = double>
std::vector<T> random_matrix(std::int64_t rows, std::int64_t columns, std::uint32_t seed, std::int64_t ld = 0) {
  if (ld == 0) ld = rows;
  std::mt19937 engine(seed);
  std::vector<T> a(static_cast<std::size_t>(ld * columns), T(0));
  fill_uniform(engine, a.data(), rows, columns, ld);
  return a;
}

// Element access (i, j) to a buffer with leading dimension ld.
template <class T>
struct column_major_matrix {
  std::vector<T> const& a;
  std::int64_t ld;
  T operator()(long i, long j) const { return a[static_cast<std::size_t>(i + j * ld)]; }
};

// Element (i, j) of op(A) op(B) for buffers with leading dimensions lda, ldb.
template <class T>
double reference_product_element(std::vector<T> const& a, std::int64_t lda, bool ta, std::vector<T> const& b,
                                 std::int64_t ldb, bool tb, std::int64_t k, std::int64_t i, std::int64_t j) {
  return product_element(column_major_matrix<T>{a, lda}, ta, column_major_matrix<T>{b, ldb}, tb, k, i, j);
}

// Owning n-arrays.

inline n_array<double, 2> matrix_of(std::initializer_list<std::initializer_list<double>> rows) {
  long m = static_cast<long>(rows.size());
  long n = m == 0 ? 0 : static_cast<long>(rows.begin()->size());
  n_array<double, 2> a(shape<2>{m, n});
  long i = 0;
  for (auto const& row : rows) {
    long j = 0;
    for (double v : row) a(i, j++) = v;
    ++i;
  }
  return a;
}

// Uniform in [-1, 1) from the seed.
inline n_array<double, 2> random_owner(long rows, long columns, unsigned seed) {
  std::mt19937 engine(seed);
  n_array<double, 2> a(shape<2>{rows, columns});
  fill_uniform(engine, a.data(), rows, columns, rows);
  return a;
}

// A symmetric n x n matrix, both triangles, uniform in [-1, 1) from the
// caller's engine, drawn down each column of the lower triangle in turn.
template <class Engine>
n_array<double, 2> random_symmetric(long n, Engine& engine) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  n_array<double, 2> a(shape<2>{n, n});
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) a(i, j) = a(j, i) = uniform(engine);
  return a;
}

// The same from a seed.
inline n_array<double, 2> random_symmetric(long n, unsigned seed) {
  std::mt19937 engine(seed);
  return random_symmetric(n, engine);
}

// The plain product A B, each element summed in index order.
inline n_array<double, 2> multiply(n_array<double, 2> const& a, n_array<double, 2> const& b) {
  n_array<double, 2> c(shape<2>{a.rows(), b.columns()});
  for (long j = 0; j < b.columns(); ++j)
    for (long i = 0; i < a.rows(); ++i) c(i, j) = product_element(a, false, b, false, a.columns(), i, j);
  return c;
}

inline n_array<double, 2> transposed(n_array<double, 2> const& a) {
  n_array<double, 2> t(shape<2>{a.columns(), a.rows()});
  for (long j = 0; j < a.columns(); ++j)
    for (long i = 0; i < a.rows(); ++i) t(j, i) = a(i, j);
  return t;
}

// A symmetric positive definite matrix B B^T + n I, full storage.
inline n_array<double, 2> random_positive_definite(long n, unsigned seed) {
  auto b = random_owner(n, n, seed);
  n_array<double, 2> a(shape<2>{n, n});
  for (long j = 0; j < n; ++j) {
    for (long i = 0; i < n; ++i) {
      double s = i == j ? double(n) : 0.0;
      for (long l = 0; l < n; ++l) s += b(i, l) * b(j, l);
      a(i, j) = s;
    }
  }
  return a;
}

// Solves A x = b in place (x holds b on entry) by Gaussian elimination
// with partial pivoting on the caller's copy of the full matrix A: a
// reference that shares nothing with the library's factorizations.
inline void solve_by_elimination(n_array<double, 2> a, n_array_view<double, 1> x) {
  long n = x.extent(0);
  for (long k = 0; k < n; ++k) {
    long p = k;
    for (long i = k + 1; i < n; ++i)
      if (std::fabs(a(i, k)) > std::fabs(a(p, k))) p = i;
    for (long j = 0; j < n; ++j) std::swap(a(k, j), a(p, j));
    std::swap(x(k), x(p));
    for (long i = k + 1; i < n; ++i) {
      double f = a(i, k) / a(k, k);
      for (long j = k; j < n; ++j) a(i, j) -= f * a(k, j);
      x(i) -= f * x(k);
    }
  }
  for (long k = n - 1; k >= 0; --k) {
    double v = x(k);
    for (long j = k + 1; j < n; ++j) v -= a(k, j) * x(j);
    x(k) = v / a(k, k);
  }
}

// The plain record.

struct dense {
  long rows = 0, cols = 0;
  std::vector<double> v;
  dense() = default;
  dense(long r, long c, double fill = 0.0) : rows(r), cols(c), v(r * c, fill) {}
  double& operator()(long i, long j) { return v[i + j * rows]; }
  double operator()(long i, long j) const { return v[i + j * rows]; }
};

// Uniform in [lo, hi) from the caller's engine.
inline dense random_dense(std::mt19937_64& rng, long r, long c, double lo = -1.0, double hi = 1.0) {
  dense m(r, c);
  fill_uniform(rng, m.v.data(), r, c, r, lo, hi);
  return m;
}

// The record as an owning n-array of the same shape.
inline n_array<double, 2> to_array(dense const& d) {
  n_array<double, 2> a(d.rows, d.cols);
  for (long k = 0; k < a.size(); ++k) a[k] = d.v[k];
  return a;
}

inline dense multiply(dense const& a, dense const& b) {
  dense c(a.rows, b.cols);
  for (long j = 0; j < b.cols; ++j)
    for (long i = 0; i < a.rows; ++i) c(i, j) = product_element(a, false, b, false, a.cols, i, j);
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

// X_i of the GLM weight layout: m x D, column c = x_i in class c's rows
// (only the first m - c p' of them for a short last class).
inline dense class_embedding(dense const& x, long i, long classes, long m) {
  long p = x.rows;
  dense e(m, classes);
  for (long c = 0; c < classes; ++c)
    for (long f = 0; f < p && c * p + f < m; ++f) e(c * p + f, c) = x(f, i);
  return e;
}

// The packed position of the pair (a, b) of a d x d symmetric matrix.
inline long packed_pair(long d, long a, long b) {
  if (a > b) std::swap(a, b);
  return a * d - a * (a - 1) / 2 + (b - a);
}

} // namespace telka::testkit
