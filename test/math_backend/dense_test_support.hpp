#pragma once

// Small column-major helpers shared by the math-backend and linear-algebra
// tests: matrices written row by row as in the mathematics, a deterministic
// random fill and plain triple-loop products as the reference.

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

namespace telka::test {

// Column-major storage of the matrix given row by row, with leading
// dimension ld (the number of rows when 0).
inline std::vector<double> column_major(std::initializer_list<std::initializer_list<double>> rows,
                                        std::int64_t ld = 0) {
  std::int64_t m = static_cast<std::int64_t>(rows.size());
  std::int64_t n = m == 0 ? 0 : static_cast<std::int64_t>(rows.begin()->size());
  if (ld == 0) ld = m;
  std::vector<double> a(static_cast<std::size_t>(ld * n), 0.0);
  std::int64_t i = 0;
  for (auto const& row : rows) {
    std::int64_t j = 0;
    for (double v : row) {
      a[static_cast<std::size_t>(i + j * ld)] = v;
      ++j;
    }
    ++i;
  }
  return a;
}

template <class T = double>
std::vector<T> random_matrix(std::int64_t rows, std::int64_t columns, std::uint32_t seed, std::int64_t ld = 0) {
  if (ld == 0) ld = rows;
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<T> a(static_cast<std::size_t>(ld * columns), T(0));
  for (std::int64_t j = 0; j < columns; ++j)
    for (std::int64_t i = 0; i < rows; ++i) a[static_cast<std::size_t>(i + j * ld)] = static_cast<T>(uniform(engine));
  return a;
}

// Element (i, j) of op(A) for A stored with leading dimension ld.
template <class T>
T op_element(std::vector<T> const& a, std::int64_t ld, bool transposed, std::int64_t i, std::int64_t j) {
  return transposed ? a[static_cast<std::size_t>(j + i * ld)] : a[static_cast<std::size_t>(i + j * ld)];
}

// Plain sum of op(A)(i, l) op(B)(l, j) over l.
template <class T>
double reference_product_element(std::vector<T> const& a, std::int64_t lda, bool ta, std::vector<T> const& b,
                                 std::int64_t ldb, bool tb, std::int64_t k, std::int64_t i, std::int64_t j) {
  double s = 0.0;
  for (std::int64_t l = 0; l < k; ++l) s += double(op_element(a, lda, ta, i, l)) * double(op_element(b, ldb, tb, l, j));
  return s;
}

} // namespace telka::test
