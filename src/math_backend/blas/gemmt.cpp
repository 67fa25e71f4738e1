// The triangle of a general product, which the installed BLAS lacks.
//
// C is cut into a few block columns. In each, the part outside the diagonal
// block lies wholly inside the triangle and is one gemm straight into C; the
// diagonal block is one gemm with beta 0 into scratch, of which only the
// triangle is merged into C as beta C + product. So the other triangle of C is
// never written and C is never read when beta is 0. With p block columns the
// work is (1/2 + 1/(2p)) of the full gemm; p stays small because the library
// runs a few large calls far better than many small ones (each call pays for
// waking its threads).

#include <algorithm>

#include "base/memory/scoped_allocator.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/parameter_error.hpp"

namespace telka::mbkbls {

namespace {

// Orders below twice this are one block column: their gemm is too short for
// a split to pay.
constexpr std::int64_t minimum_block_order = 64;
constexpr std::int64_t maximum_block_count = 3;

template <class T>
struct gemmt_operands {
  matrix_operation_t op_a;
  matrix_operation_t op_b;
  std::int64_t k;
  T alpha;
  T const* a;
  std::int64_t lda;
  T const* b;
  std::int64_t ldb;
  T beta;
};

// Row `row` onwards of op(A), and column `column` onwards of op(B); a
// conjugate transpose is a transpose for real data.
template <class T>
T const* rows_of_op_a(gemmt_operands<T> const& p, std::int64_t row) {
  return p.op_a == matrix_operation_t::none ? p.a + row : p.a + row * p.lda;
}
template <class T>
T const* columns_of_op_b(gemmt_operands<T> const& p, std::int64_t column) {
  return p.op_b == matrix_operation_t::none ? p.b + column * p.ldb : p.b + column;
}

// The diagonal block of order w at (j0, j0): computed in full into scratch
// (leading dimension w), then its triangle merged into C.
template <class T>
void compute_diagonal_block(gemmt_operands<T> const& p, bool lower, std::int64_t j0, std::int64_t w, T* scratch,
                            T* c, std::int64_t ldc) {
  gemm(p.op_a, p.op_b, w, w, p.k, p.alpha, rows_of_op_a(p, j0), p.lda, columns_of_op_b(p, j0), p.ldb, T(0), scratch,
       w);
  for (std::int64_t j = 0; j < w; ++j) {
    std::int64_t first = lower ? j : 0;
    std::int64_t last = lower ? w : j + 1;
    T* column = c + j0 + (j0 + j) * ldc;
    T const* source = scratch + j * w;
    if (p.beta == T(0)) {
      for (std::int64_t i = first; i < last; ++i) column[i] = source[i];
    } else {
      for (std::int64_t i = first; i < last; ++i) column[i] = p.beta * column[i] + source[i];
    }
  }
}

// Rows first_row to first_row + height - 1 of the block column of w columns
// at j0, all inside the triangle.
template <class T>
void compute_off_diagonal_block(gemmt_operands<T> const& p, std::int64_t j0, std::int64_t w, std::int64_t first_row,
                                std::int64_t height, T* c, std::int64_t ldc) {
  if (height == 0) return;
  gemm(p.op_a, p.op_b, height, w, p.k, p.alpha, rows_of_op_a(p, first_row), p.lda, columns_of_op_b(p, j0), p.ldb,
       p.beta, c + first_row + j0 * ldc, ldc);
}

// Without a product (k = 0 or alpha = 0) the triangle is beta C, and 0 when
// beta is 0 whatever C held.
template <class T>
void scale_triangle(bool lower, std::int64_t n, T beta, T* c, std::int64_t ldc) {
  if (beta == T(1)) return;
  for (std::int64_t j = 0; j < n; ++j) {
    std::int64_t first = lower ? j : 0;
    std::int64_t last = lower ? n : j + 1;
    T* column = c + j * ldc;
    for (std::int64_t i = first; i < last; ++i) column[i] = beta == T(0) ? T(0) : beta * column[i];
  }
}

bool is_operation(matrix_operation_t op) {
  return op == matrix_operation_t::none || op == matrix_operation_t::transpose ||
         op == matrix_operation_t::conjugate_transpose;
}

// Argument checks in the order and numbering of the routine's arguments.
int find_invalid_argument(matrix_operation_t op_a, matrix_operation_t op_b, std::int64_t n, std::int64_t k,
                          std::int64_t lda, std::int64_t ldb, std::int64_t ldc) {
  std::int64_t rows_a = op_a == matrix_operation_t::none ? n : k;
  std::int64_t rows_b = op_b == matrix_operation_t::none ? k : n;
  if (!is_operation(op_a)) return 2;
  if (!is_operation(op_b)) return 3;
  if (n < 0) return 4;
  if (k < 0) return 5;
  if (lda < std::max<std::int64_t>(1, rows_a)) return 8;
  if (ldb < std::max<std::int64_t>(1, rows_b)) return 10;
  if (ldc < std::max<std::int64_t>(1, n)) return 13;
  return 0;
}

template <class T>
void gemmt_impl(char const* name, uplo_t uplo, matrix_operation_t op_a, matrix_operation_t op_b, std::int64_t n,
                std::int64_t k, T alpha, T const* a, std::int64_t lda, T const* b, std::int64_t ldb, T beta, T* c,
                std::int64_t ldc) {
  if (int invalid = find_invalid_argument(op_a, op_b, n, k, lda, ldb, ldc); invalid != 0) {
    mbk::report_parameter_error(name, invalid);
    return;
  }
  bool lower = uplo == uplo_t::lower;
  if (n == 0) return;
  if (k == 0 || alpha == T(0)) {
    scale_triangle(lower, n, beta, c, ldc);
    return;
  }
  std::int64_t blocks = std::clamp<std::int64_t>(n / minimum_block_order, 1, maximum_block_count);
  std::int64_t width = (n + blocks - 1) / blocks;
  auto scope = make_scoped_allocator();
  auto* scratch = scope.allocate_array<T>(static_cast<std::size_t>(width * width));
  gemmt_operands<T> p{op_a, op_b, k, alpha, a, lda, b, ldb, beta};
  for (std::int64_t j0 = 0; j0 < n; j0 += width) {
    std::int64_t w = std::min(width, n - j0);
    compute_diagonal_block(p, lower, j0, w, scratch, c, ldc);
    if (lower) {
      compute_off_diagonal_block(p, j0, w, j0 + w, n - j0 - w, c, ldc);
    } else {
      compute_off_diagonal_block(p, j0, w, 0, j0, c, ldc);
    }
  }
}

} // namespace

void gemmt(uplo_t uplo, matrix_operation_t op_a, matrix_operation_t op_b, std::int64_t n, std::int64_t k,
           float alpha, float const* a, std::int64_t lda, float const* b, std::int64_t ldb, float beta, float* c,
           std::int64_t ldc) {
  gemmt_impl("SGEMMT", uplo, op_a, op_b, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void gemmt(uplo_t uplo, matrix_operation_t op_a, matrix_operation_t op_b, std::int64_t n, std::int64_t k,
           double alpha, double const* a, std::int64_t lda, double const* b, std::int64_t ldb, double beta,
           double* c, std::int64_t ldc) {
  gemmt_impl("DGEMMT", uplo, op_a, op_b, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

} // namespace telka::mbkbls
