#pragma once

#include <array>
#include <cstddef>

#include "n_array/expression/reduction.hpp"
#include "n_array/type/n_array_view.hpp"

// Several traces tr(A B_k) of symmetric n x n matrices in full storage that
// share A, read from the lower triangles in one pass. Each sum runs in the
// order of linp::symmetric_trace_product (the diagonal products, plus twice
// the strictly lower ones column by column, both compensated), so each
// result is the same to the bit; the independent sums are interleaved, which
// lets their dependency chains overlap and reads A once.
namespace telka::gprpt {

template <std::size_t N>
std::array<double, N> symmetric_trace_products(n_array_view<double const, 2> a,
                                               std::array<n_array_view<double const, 2>, N> const& b) {
  long n = a.rows();
  std::array<neumaier_sum, N> diagonal{}, strict{};
  for (long j = 0; j < n; ++j) {
    double const* ca = a.data() + j * n;
    std::array<double const*, N> cb;
    for (std::size_t k = 0; k < N; ++k) {
      cb[k] = b[k].data() + j * n;
      diagonal[k].add(ca[j] * cb[k][j]);
    }
    for (long i = j + 1; i < n; ++i) {
      double x = ca[i];
      for (std::size_t k = 0; k < N; ++k) strict[k].add(x * cb[k][i]);
    }
  }
  std::array<double, N> out;
  for (std::size_t k = 0; k < N; ++k) out[k] = diagonal[k].result() + 2.0 * strict[k].result();
  return out;
}

} // namespace telka::gprpt
