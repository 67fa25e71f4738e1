#pragma once

#include <array>
#include <cstddef>
#include <utility>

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

// The strict upper triangle of the square a from its lower one, by blocks
// so that both triangles are read in cache. a may be a block of a larger
// matrix (column stride its leading dimension); its rows are contiguous.
void mirror_lower_triangle(n_array_subview<double, 2> a);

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
// Which matrices each trace of a pass multiplies: pairs[k] = {a, b} for the
// k-th trace tr(A_a A_b). A template argument, so that the pass is compiled
// for its pairs.
template <std::size_t N>
using trace_pair_list = std::array<std::array<int, 2>, N>;

// Several traces tr(A_a A_b) of symmetric matrices in one pass that reads
// each of the M matrices once, the pairs named by Pairs (a trace_pair_list).
// Each sum runs in the order of symmetric_trace_product (the diagonal
// products, plus twice the strictly lower ones column by column, both
// compensated), so each result is the same to the bit as that of its own
// pass; the independent sums are interleaved, which lets their dependency
// chains overlap.
template <std::size_t M, auto Pairs>
std::array<double, Pairs.size()> symmetric_trace_pairs(std::array<full_matrix_cview, M> const& m);
// The same traces of M symmetric matrices of order n whose entries are
// computed during the pass: entries(i, j) returns the (i, j) entries, i >= j,
// of the M matrices as a std::array<double, M>; it is called once for each
// entry of the lower triangle, column by column.
template <std::size_t M, auto Pairs, class Entries>
std::array<double, Pairs.size()> symmetric_entry_trace_pairs(long n, Entries&& entries);
// The traces tr(A B_k) that share A, in one pass.
template <std::size_t N>
std::array<double, N> symmetric_trace_products(full_matrix_cview a, std::array<full_matrix_cview, N> const& b);
// tr(S M) for a symmetric S (lower triangle read) and a general M.
double symmetric_general_trace_product(full_matrix_cview s, full_matrix_cview m);
// tr(M M) of a general square M.
double general_trace_square(full_matrix_cview m);

namespace detail {

using double_pair = double __attribute__((vector_size(16)));

// Two compensated sums side by side, one in each lane of a vector, each
// equal to neumaier_sum over the same terms to the bit: the branch-free
// two-sum gives the exact error of every addition, the same number that
// neumaier_sum's branch picks its formula to get exactly, and each lane adds
// its own terms in order. Two sums then take the operations of one, with no
// branch on the terms' signs.
struct paired_compensated_sums {
  double_pair s = {0.0, 0.0};
  double_pair c = {0.0, 0.0};
  void add(double_pair x) {
    double_pair t = s + x;
    double_pair z = t - s;
    c += (s - (t - z)) + (x - z);
    s = t;
  }
  double result(int lane) const { return s[lane] + c[lane]; }
};

} // namespace detail

template <std::size_t M, auto Pairs, class Entries>
std::array<double, Pairs.size()> symmetric_entry_trace_pairs(long n, Entries&& entries) {
  constexpr std::size_t N = Pairs.size();
  // The sums two by two; an odd last one pairs with a sum of zeros.
  constexpr std::size_t V = (N + 1) / 2;
  std::array<detail::paired_compensated_sums, V> diagonal{}, strict{};
  auto add_all = [&]<std::size_t... v>(std::array<detail::paired_compensated_sums, V>& sums,
                                       std::array<double, M> const& x, std::index_sequence<v...>) {
    (sums[v].add(detail::double_pair{x[Pairs[2 * v][0]], 2 * v + 1 < N ? x[Pairs[(2 * v + 1) % N][0]] : 0.0} *
                 detail::double_pair{x[Pairs[2 * v][1]], 2 * v + 1 < N ? x[Pairs[(2 * v + 1) % N][1]] : 0.0}),
     ...);
  };
  for (long j = 0; j < n; ++j) {
    add_all(diagonal, entries(j, j), std::make_index_sequence<V>{});
    for (long i = j + 1; i < n; ++i) add_all(strict, entries(i, j), std::make_index_sequence<V>{});
  }
  std::array<double, N> out;
  for (std::size_t k = 0; k < N; ++k) {
    int lane = static_cast<int>(k % 2);
    out[k] = diagonal[k / 2].result(lane) + 2.0 * strict[k / 2].result(lane);
  }
  return out;
}

template <std::size_t M, auto Pairs>
std::array<double, Pairs.size()> symmetric_trace_pairs(std::array<full_matrix_cview, M> const& m) {
  long n = m[0].rows();
  std::array<double const*, M> data;
  for (std::size_t k = 0; k < M; ++k) data[k] = m[k].data();
  auto entries = [&](long i, long j) {
    std::array<double, M> x;
    for (std::size_t k = 0; k < M; ++k) x[k] = data[k][i + j * n];
    return x;
  };
  return symmetric_entry_trace_pairs<M, Pairs>(n, entries);
}

namespace detail {

// {0, 1}, {0, 2}, ..., {0, N}: the first matrix with each of the others.
template <std::size_t N>
constexpr trace_pair_list<N> first_with_each() {
  trace_pair_list<N> pairs{};
  for (std::size_t k = 0; k < N; ++k) pairs[k] = {0, static_cast<int>(k + 1)};
  return pairs;
}

} // namespace detail

template <std::size_t N>
std::array<double, N> symmetric_trace_products(full_matrix_cview a, std::array<full_matrix_cview, N> const& b) {
  std::array<full_matrix_cview, N + 1> m;
  m[0] = a;
  for (std::size_t k = 0; k < N; ++k) m[k + 1] = b[k];
  return symmetric_trace_pairs<N + 1, detail::first_with_each<N>()>(m);
}

} // namespace telka::linp
