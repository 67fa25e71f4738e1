#include "linear_algebra/product/recursive_inverse_gram.hpp"

#include <cstddef>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "linear_algebra/product/split_triangular.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/lapack/lapack.hpp"

namespace telka::linp {

namespace {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::uplo_t;

// Orders up to this are one LAPACK call.
constexpr long leaf_order = 256;

// The halves of the n x n block at a: the leading one of order n1 (a
// multiple of eight), the trailing one of order n2, and the block below the
// leading one.
struct halves {
  long n1, n2;
  double* a11;
  double* a21;
  double* a22;
};

halves split_in_halves(long n, double* a, long ld) {
  long n1 = n / 2 / 8 * 8;
  return {.n1 = n1, .n2 = n - n1, .a11 = a, .a21 = a + n1, .a22 = a + n1 + n1 * ld};
}

// L := L^-1 over the lower triangle of the n x n block at a.
void invert(long n, double* a, long ld) {
  if (n <= leaf_order) {
    if (mbklpk::trtri(uplo_t::lower, matrix_diagonal_fill_t::stored, n, a, ld) != 0)
      TELKA_PANIC("inverse of a singular factor");
    return;
  }
  auto [n1, n2, a11, a21, a22] = split_in_halves(n, a, ld);
  invert(n1, a11, ld);
  bassy::check_interruption();
  split_right_multiply(n2, n1, false, -1.0, a11, ld, a21, ld);
  split_left_solve(n2, n1, a22, ld, a21, ld);
  bassy::check_interruption();
  invert(n2, a22, ld);
}

// X := X X^T over the lower triangle of the n x n block at a. A small block
// is reversed into scratch, where it is upper triangular and LAPACK's U U^T
// applies (the reversal of U U^T is X X^T).
void gram(long n, double* a, long ld) {
  if (n <= leaf_order) {
    auto scope = make_scoped_allocator();
    double* s = scope.allocate_array<double>(static_cast<std::size_t>(n * n));
    for (long j = 0; j < n; ++j) {
      for (long i = j; i < n; ++i) s[(n - 1 - i) + (n - 1 - j) * n] = a[i + j * ld];
    }
    mbklpk::lauum(uplo_t::upper, n, s, n);
    for (long j = 0; j < n; ++j) {
      for (long i = j; i < n; ++i) a[i + j * ld] = s[(n - 1 - i) + (n - 1 - j) * n];
    }
    return;
  }
  auto [n1, n2, a11, a21, a22] = split_in_halves(n, a, ld);
  gram(n2, a22, ld);
  bassy::check_interruption();
  mbkbls::syrk(uplo_t::lower, matrix_operation_t::none, n2, n1, 1.0, a21, ld, 1.0, a22, ld);
  split_right_multiply(n2, n1, true, 1.0, a11, ld, a21, ld);
  bassy::check_interruption();
  gram(n1, a11, ld);
}

} // namespace

void inplace_recursive_inverse_gram(n_array_view<double, 2> a) {
  long n = a.rows();
  if (n == 0) return;
  invert(n, a.data(), a.leading_dimension());
  gram(n, a.data(), a.leading_dimension());
}

} // namespace telka::linp
