#include "linear_algebra/product/recursive_congruence.hpp"

#include <algorithm>

#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "linear_algebra/product/full_symmetric.hpp"
#include "linear_algebra/product/split_triangular.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/lapack/lapack.hpp"

namespace telka::linp {

namespace {

using bast::matrix_operation_t;
using bast::uplo_t;

// Orders up to this are one LAPACK reduction: below it the halves' calls are
// too short to share.
constexpr long leaf_order = 256;

// X := X - (1/2) T for the m x k X and T^T held as the k x m t, by tiles so
// that both are read in cache.
void subtract_half_transposed(long m, long k, double const* t, long ldt, double* x, long ldx) {
  constexpr long tile = 32;
  for (long jb = 0; jb < k; jb += tile) {
    long j_end = std::min(k, jb + tile);
    for (long ib = 0; ib < m; ib += tile) {
      long i_end = std::min(m, ib + tile);
      for (long j = jb; j < j_end; ++j) {
        for (long i = ib; i < i_end; ++i) x[i + j * ldx] -= 0.5 * t[j + i * ldt];
      }
    }
  }
}

void congruence(long n, double* a, long lda, double const* l, long ldl) {
  if (n <= leaf_order) {
    if (mbklpk::sygst(1, uplo_t::lower, n, a, lda, l, ldl) != 0) TELKA_PANIC("congruence by an invalid factor");
    return;
  }
  long n1 = n / 2 / 8 * 8;
  long n2 = n - n1;
  double* a11 = a;
  double* a21 = a + n1;
  double* a12 = a + n1 * lda;
  double* a22 = a + n1 + n1 * lda;
  double const* l11 = l;
  double const* l21 = l + n1;
  double const* l22 = l + n1 + n1 * ldl;

  congruence(n1, a11, lda, l11, ldl);
  bassy::check_interruption();
  // T^T = B11 L21^T over A's upper right block, which the lower triangle
  // never reads.
  mirror_lower_triangle({a11, {n1, n1}, {1, lda}});
  mbkbls::gemm(matrix_operation_t::none, matrix_operation_t::transpose, n1, n2, n1, 1.0, a11, lda, l21, ldl, 0.0, a12,
               lda);
  split_right_solve_transposed(n2, n1, l11, ldl, a21, lda);
  subtract_half_transposed(n2, n1, a12, lda, a21, lda);
  bassy::check_interruption();
  mbkbls::syr2k(uplo_t::lower, matrix_operation_t::none, n2, n1, -1.0, l21, ldl, a21, lda, 1.0, a22, lda);
  subtract_half_transposed(n2, n1, a12, lda, a21, lda);
  bassy::check_interruption();
  split_left_solve(n2, n1, l22, ldl, a21, lda);
  bassy::check_interruption();
  congruence(n2, a22, lda, l22, ldl);
}

} // namespace

void inplace_recursive_congruence(n_array_view<double, 2> a, n_array_view<double const, 2> l) {
  long n = a.rows();
  if (n == 0) return;
  congruence(n, a.data(), a.leading_dimension(), l.data(), l.leading_dimension());
}

} // namespace telka::linp
