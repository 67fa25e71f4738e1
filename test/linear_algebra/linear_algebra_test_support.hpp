#pragma once

// Owners built from matrices written row by row, random matrices and plain
// reference products for the linear-algebra tests.

#include <initializer_list>
#include <random>

#include "n_array/n_array.hpp"

namespace telka::test {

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

inline n_array<double, 2> random_owner(long rows, long columns, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  n_array<double, 2> a(shape<2>{rows, columns});
  for (long j = 0; j < columns; ++j)
    for (long i = 0; i < rows; ++i) a(i, j) = uniform(engine);
  return a;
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

// Element (i, j) of the plain product op(A) op(B).
template <class A, class B>
double product_element(A const& a, bool ta, B const& b, bool tb, long k, long i, long j) {
  double s = 0.0;
  for (long l = 0; l < k; ++l) s += (ta ? a(l, i) : a(i, l)) * (tb ? b(j, l) : b(l, j));
  return s;
}

} // namespace telka::test
