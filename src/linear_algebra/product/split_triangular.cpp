/*
 * Triangular solves and products that share out the independent rows or columns of X among pieces.
 * Each function has cut turn the extent it can split into a piece count and a width, and
 * run_pieces then calls a lambda per piece that hands its own strip of X to BLAS. The strips are
 * disjoint and L is only read, so the pieces need no order among themselves.
 */
#include "linear_algebra/product/split_triangular.hpp"

#include <algorithm>

#include "math_backend/blas/blas.hpp"
#include "math_backend/thread_policy.hpp"

namespace telka::linp {

namespace {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::matrix_side_t;
using bast::uplo_t;

// The same rule as the general product's pieces.
constexpr long piece_count = 16;
constexpr long piece_minimum = 64;

struct pieces {
  long count;
  long width;
};

// The share is rounded up to a multiple of eight and the pieces are then counted again, since
// wider ones may cover the length with fewer. For 1000 the first count is 15, the share 67 becomes
// 72, and 14 pieces remain, the last with 1000 - 936 = 64.
pieces cut(long length) {
  long count = std::clamp(length / piece_minimum, 1L, piece_count);
  long width = ((length + count - 1) / count + 7) / 8 * 8;
  return {.count = (length + width - 1) / width, .width = width};
}

} // namespace

// L on the right combines columns of X and never its rows, so a strip of rows is a complete solve
// of its own.
void split_right_solve_transposed(long m, long k, double const* l, long ldl, double* x, long ldx) {
  auto [count, width] = cut(m);
  mbk::run_pieces(count, mbk::flop_count(m, k, k), [&](long piece) {
    long start = piece * width;
    mbkbls::trsm(matrix_side_t::right, uplo_t::lower, matrix_operation_t::transpose, matrix_diagonal_fill_t::stored,
                 std::min(width, m - start), k, 1.0, l, ldl, x + start, ldx);
  });
}

void split_left_solve(long m, long k, double const* l, long ldl, double* x, long ldx) {
  auto [count, width] = cut(k);
  mbk::run_pieces(count, mbk::flop_count(m, m, k), [&](long piece) {
    long start = piece * width;
    mbkbls::trsm(matrix_side_t::left, uplo_t::lower, matrix_operation_t::none, matrix_diagonal_fill_t::stored, m,
                 std::min(width, k - start), 1.0, l, ldl, x + start * ldx, ldx);
  });
}

void split_blocked_left_solve(long m, long k, long block, double const* l, long ldl, double* x, long ldx) {
  auto [count, width] = cut(k);
  mbk::run_pieces(count, mbk::flop_count(m, m, k), [&](long piece) {
    long start = piece * width;
    long w = std::min(width, k - start);
    double* columns = x + start * ldx;
    // For m = 10 and block = 4 the steps take 4, 4 and 2 rows, with 6, 2 and 0 rows below them. A
    // block's rows must be solved before the product subtracts their share from the rows below.
    for (long i = 0; i < m; i += block) {
      long b = std::min(block, m - i);
      double const* diagonal = l + i + i * ldl;
      mbkbls::trsm(matrix_side_t::left, uplo_t::lower, matrix_operation_t::none, matrix_diagonal_fill_t::stored, b, w,
                   1.0, diagonal, ldl, columns + i, ldx);
      long below = m - i - b;
      if (below == 0) continue;
      mbkbls::gemm(matrix_operation_t::none, matrix_operation_t::none, below, w, b, -1.0, diagonal + b, ldl,
                   columns + i, ldx, 1.0, columns + i + b, ldx);
    }
  });
}

void split_right_multiply(long m, long k, bool transposed, double alpha, double const* l, long ldl, double* x,
                          long ldx) {
  auto [count, width] = cut(m);
  auto op = transposed ? matrix_operation_t::transpose : matrix_operation_t::none;
  mbk::run_pieces(count, mbk::flop_count(m, k, k), [&](long piece) {
    long start = piece * width;
    mbkbls::trmm(matrix_side_t::right, uplo_t::lower, op, matrix_diagonal_fill_t::stored, std::min(width, m - start),
                 k, alpha, l, ldl, x + start, ldx);
  });
}

} // namespace telka::linp
