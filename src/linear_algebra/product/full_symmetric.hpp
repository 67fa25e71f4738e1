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
// held in the lower triangle of l (sygst, n^3 operations).
void inplace_inverse_factor_congruence(full_matrix_view a, full_matrix_cview l);

// The lower Cholesky factor L held in the lower triangle of a becomes
// L^-1 L^-T on that triangle: the triangular inverse, then the product of the
// inverse with its transpose on the reversed matrix, where it is the upper
// triangle's U U^T (trtri and lauum, 2 n^3 / 3 operations). The upper
// triangle is overwritten.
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
// triangles stored (symm).
void inplace_symmetric_product(full_matrix_view c, full_matrix_cview a, full_matrix_cview b);

// The diagonal sum.
double symmetric_trace(full_matrix_cview a);
// tr(A B) of two symmetric matrices from their lower triangles: the diagonal
// products plus twice the strictly lower ones.
double symmetric_trace_product(full_matrix_cview a, full_matrix_cview b);
// Several traces tr(A B_k) that share A, in one pass over A. Each sum runs in
// the order of symmetric_trace_product (the diagonal products, plus twice
// the strictly lower ones column by column, both compensated), so each
// result is the same to the bit; the independent sums are interleaved, which
// lets their dependency chains overlap and reads A once.
template <std::size_t N>
std::array<double, N> symmetric_trace_products(full_matrix_cview a, std::array<full_matrix_cview, N> const& b);
// tr(S M) for a symmetric S (lower triangle read) and a general M.
double symmetric_general_trace_product(full_matrix_cview s, full_matrix_cview m);
// tr(M M) of a general square M.
double general_trace_square(full_matrix_cview m);

template <std::size_t N>
std::array<double, N> symmetric_trace_products(full_matrix_cview a, std::array<full_matrix_cview, N> const& b) {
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

} // namespace telka::linp
