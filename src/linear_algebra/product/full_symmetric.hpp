#pragma once

#include <array>
#include <cstddef>

#include "n_array/expression/reduction.hpp"
#include "n_array/type/n_array_view.hpp"

// Symmetric n x n matrices in full column-major storage whose lower triangle
// is significant (the upper one is scratch unless a function says it writes
// it), and the products and traces of them that the Gaussian-process
// derivatives are built from. Each operation maps to one or two library
// calls; every trace is a compensated sum.
namespace telka::linp {

using full_matrix_view = n_array_view<double, 2>;
using full_matrix_cview = n_array_view<double const, 2>;

// A := L^-1 A L^-T on A's lower triangle, for the lower Cholesky factor L
// held in the lower triangle of l (n^3 operations by halves, see
// recursive_congruence.hpp); A's upper triangle is overwritten.
void inplace_inverse_factor_congruence(full_matrix_view a, full_matrix_cview l);

// The lower Cholesky factor L held in the lower triangle of a becomes
// L^-1 L^-T on that triangle (2 n^3 / 3 operations by halves, see
// recursive_inverse_gram.hpp). The upper triangle is left alone.
void inplace_inverse_factor_gram(full_matrix_view a);

// A := (I - Q Q^T) A (I - Q Q^T) on A's lower triangle, for Q (n x p) with
// orthonormal columns: A - Q R^T - R Q^T with R = A Q - Q (Q^T A Q) / 2 (a
// symmetric product and a rank-2p update, O(n^2 p)). Nothing happens when
// p = 0.
void inplace_project_both_sides(full_matrix_view a, full_matrix_cview q);

// The upper triangle of a from its lower one.
void mirror_lower_triangle(full_matrix_view a);

// C = A A on C's lower triangle for a symmetric A with both triangles stored
// (syrk).
void inplace_symmetric_square(full_matrix_view c, full_matrix_cview a);

// C = A B in full for symmetric A (lower triangle read) and B with both
// triangles stored (symm by pieces of columns fixed by n, which may run on
// several cores).
void inplace_symmetric_product(full_matrix_view c, full_matrix_cview a, full_matrix_cview b);

// The diagonal sum.
double symmetric_trace(full_matrix_cview a);
// tr(A B) of two symmetric matrices from their lower triangles: the diagonal
// products plus twice the strictly lower ones.
double symmetric_trace_product(full_matrix_cview a, full_matrix_cview b);
// Several traces tr(A_a A_b) of symmetric matrices in one pass that reads
// each of the M matrices once: pairs[k] = {a, b} names the matrices of the
// k-th trace. Each sum runs in the order of symmetric_trace_product (the
// diagonal products, plus twice the strictly lower ones column by column,
// both compensated), so each result is the same to the bit as that of its
// own pass; the independent sums are interleaved, which lets their
// dependency chains overlap.
template <std::size_t M, std::size_t N>
std::array<double, N> symmetric_trace_pairs(std::array<full_matrix_cview, M> const& m,
                                            std::array<std::array<int, 2>, N> const& pairs);
// The same traces of M symmetric matrices of order n whose entries are
// computed during the pass: entries(i, j) returns the (i, j) entries, i >= j,
// of the M matrices as a std::array<double, M>; it is called once for each
// entry of the lower triangle, column by column.
template <std::size_t M, std::size_t N, class Entries>
std::array<double, N> symmetric_entry_trace_pairs(long n, Entries&& entries,
                                                  std::array<std::array<int, 2>, N> const& pairs);
// The traces tr(A B_k) that share A, in one pass.
template <std::size_t N>
std::array<double, N> symmetric_trace_products(full_matrix_cview a, std::array<full_matrix_cview, N> const& b);
// tr(S M) for a symmetric S (lower triangle read) and a general M.
double symmetric_general_trace_product(full_matrix_cview s, full_matrix_cview m);
// tr(M M) of a general square M.
double general_trace_square(full_matrix_cview m);

template <std::size_t M, std::size_t N, class Entries>
std::array<double, N> symmetric_entry_trace_pairs(long n, Entries&& entries,
                                                  std::array<std::array<int, 2>, N> const& pairs) {
  std::array<neumaier_sum, N> diagonal{}, strict{};
  for (long j = 0; j < n; ++j) {
    std::array<double, M> d = entries(j, j);
    for (std::size_t k = 0; k < N; ++k) diagonal[k].add(d[pairs[k][0]] * d[pairs[k][1]]);
    for (long i = j + 1; i < n; ++i) {
      std::array<double, M> x = entries(i, j);
      for (std::size_t k = 0; k < N; ++k) strict[k].add(x[pairs[k][0]] * x[pairs[k][1]]);
    }
  }
  std::array<double, N> out;
  for (std::size_t k = 0; k < N; ++k) out[k] = diagonal[k].result() + 2.0 * strict[k].result();
  return out;
}

template <std::size_t M, std::size_t N>
std::array<double, N> symmetric_trace_pairs(std::array<full_matrix_cview, M> const& m,
                                            std::array<std::array<int, 2>, N> const& pairs) {
  long n = m[0].rows();
  std::array<double const*, M> data;
  for (std::size_t k = 0; k < M; ++k) data[k] = m[k].data();
  auto entries = [&](long i, long j) {
    std::array<double, M> x;
    for (std::size_t k = 0; k < M; ++k) x[k] = data[k][i + j * n];
    return x;
  };
  return symmetric_entry_trace_pairs<M>(n, entries, pairs);
}

template <std::size_t N>
std::array<double, N> symmetric_trace_products(full_matrix_cview a, std::array<full_matrix_cview, N> const& b) {
  std::array<full_matrix_cview, N + 1> m;
  std::array<std::array<int, 2>, N> pairs;
  m[0] = a;
  for (std::size_t k = 0; k < N; ++k) {
    m[k + 1] = b[k];
    pairs[k] = {0, static_cast<int>(k + 1)};
  }
  return symmetric_trace_pairs(m, pairs);
}

} // namespace telka::linp
