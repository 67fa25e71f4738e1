/*
 * Wraps CBLAS for float and double matrices in column-major storage, turning this library's
 * enumerations into CBLAS ones and 64-bit extents into int through narrow_dimension. The double
 * forms of gemm, syrk and syr2k first estimate their work; at mbk::threaded_call_flops or above
 * they cut C into pieces and hand these to mbk::run_pieces, where each piece calls CBLAS on its
 * own part of C. The other wrappers, and smaller products, make a single CBLAS call. Cuts depend
 * on extents alone, and extents are narrowed before pieces start.
 */
#include "math_backend/blas/blas.hpp"

#include <cblas.h>

#include <algorithm>

#include "math_backend/blas/blas_enumeration_utility.hpp"
#include "math_backend/blas/matrix_diagonal_fill_utility.hpp"
#include "math_backend/narrow_dimension.hpp"
#include "math_backend/thread_policy.hpp"

namespace telka::mbkbls {

namespace {

using mbk::flop_count;
using mbk::narrow_dimension;

// These casts check nothing, so the integers from the utility headers must be the values of the
// CBLAS enumerators themselves.
constexpr CBLAS_ORDER layout = static_cast<CBLAS_ORDER>(column_major_layout);
CBLAS_UPLO to_cblas(uplo_t uplo) { return static_cast<CBLAS_UPLO>(get_uplo_int(uplo)); }
CBLAS_TRANSPOSE to_cblas(matrix_operation_t op) { return static_cast<CBLAS_TRANSPOSE>(get_matrix_operation_int(op)); }
CBLAS_SIDE to_cblas(matrix_side_t side) { return static_cast<CBLAS_SIDE>(get_matrix_side_int(side)); }
CBLAS_DIAG to_cblas(matrix_diagonal_fill_t fill) { return static_cast<CBLAS_DIAG>(get_matrix_diagonal_fill_int(fill)); }

// A large double product is cut into at most this many pieces of at least
// this many rows or columns (rounded up to a multiple of eight).
constexpr std::int64_t gemm_piece_count = 16;
// Serves as a divisor: a length below 128 stays in one piece, and from 1024 on all sixteen are
// asked for, before rounding the width up can lower the count.
constexpr std::int64_t gemm_piece_minimum = 64;

// Block columns of a large symmetric update, fixed by its order: at most
// this many, of at least this many columns (a multiple of eight).
constexpr std::int64_t symmetric_piece_count = 16;
constexpr std::int64_t symmetric_piece_minimum = 64;

// A split of n columns into count pieces of width columns. The last piece may be narrower, so
// users take the smaller of width and the columns left.
struct column_cut {
  std::int64_t count;
  std::int64_t width;
};

// Rounding the width up can leave fewer pieces than first asked for, so the count is taken again
// from the width. For n = 1000 the first count is 15 and the width 67, rounded to 72; the final
// count is 14, with 64 columns in the last piece. Keeping 15 would start a piece at column 1008,
// past the end. n must be positive, as zero gives a zero width and a division by it.
column_cut cut_symmetric_columns(std::int64_t n) {
  std::int64_t count = std::clamp<std::int64_t>(n / symmetric_piece_minimum, 1, symmetric_piece_count);
  std::int64_t width = ((n + count - 1) / count + 7) / 8 * 8;
  return {.count = (n + width - 1) / width, .width = width};
}

} // namespace

// The float form is a single call at every size; only the double form below is cut into pieces.
void gemm(matrix_operation_t op_a, matrix_operation_t op_b, std::int64_t m, std::int64_t n, std::int64_t k,
          float alpha, float const* a, std::int64_t lda, float const* b, std::int64_t ldb, float beta, float* c,
          std::int64_t ldc) {
  cblas_sgemm(layout, to_cblas(op_a), to_cblas(op_b), narrow_dimension(m), narrow_dimension(n), narrow_dimension(k),
              alpha, a, narrow_dimension(lda), b, narrow_dimension(ldb), beta, c, narrow_dimension(ldc));
}
// C is m x n, op(A) is m x k and op(B) is k x n, so m, n and k describe the operands after their
// operations. C must not overlap A or B, since one piece may write C while another still reads its
// inputs.
void gemm(matrix_operation_t op_a, matrix_operation_t op_b, std::int64_t m, std::int64_t n, std::int64_t k,
          double alpha, double const* a, std::int64_t lda, double const* b, std::int64_t ldb, double beta,
          double* c, std::int64_t ldc) {
  double flops = flop_count(m, n, k, 2.0);
  // Written as a negated comparison, the test sends a NaN count to the single call as well.
  if (!(flops >= mbk::threaded_call_flops)) {
    cblas_dgemm(layout, to_cblas(op_a), to_cblas(op_b), narrow_dimension(m), narrow_dimension(n),
                narrow_dimension(k), alpha, a, narrow_dimension(lda), b, narrow_dimension(ldb), beta, c,
                narrow_dimension(ldc));
    return;
  }
  // Pieces of C along its longer side, fixed by the extents: whole columns of
  // op(B) or whole rows of op(A) each.
  bool by_columns = n >= m;
  // For a length of 500 the first count is 7 and the width 72, already a multiple of eight; the
  // count stays 7 and the last piece has 500 - 432 = 68. The length must be positive here, or the
  // width becomes zero and the second count divides by it.
  std::int64_t length = by_columns ? n : m;
  std::int64_t count = std::clamp<std::int64_t>(length / gemm_piece_minimum, 1, gemm_piece_count);
  std::int64_t width = (length + count - 1) / count;
  width = (width + 7) / 8 * 8;
  count = (length + width - 1) / width;
  // Every extent is narrowed here, on the calling thread, so that a
  // dimension the library cannot take fails where the failure is recovered,
  // never inside a worker; each piece's extents are at most these.
  int const m32 = narrow_dimension(m);
  int const n32 = narrow_dimension(n);
  int const k32 = narrow_dimension(k);
  int const lda32 = narrow_dimension(lda);
  int const ldb32 = narrow_dimension(ldb);
  int const ldc32 = narrow_dimension(ldc);
  int const width32 = narrow_dimension(width);
  // Each entry of C belongs to exactly one piece, so beta is applied to it once and the pieces
  // need no order among themselves.
  mbk::run_pieces(count, flops, [&](long piece) {
    std::int64_t start = piece * width;
    // The last piece takes what is left of the length; the bound by width32 makes the cast to int
    // lossless.
    int w = static_cast<int>(std::min<std::int64_t>(width32, length - start));
    if (by_columns) {
      // Column start of op(B) is a column of B when B is used as stored, hence the step by ldb,
      // but a row of B when it is transposed, hence the step by one.
      double const* b_piece = op_b == matrix_operation_t::none ? b + start * ldb : b + start;
      cblas_dgemm(layout, to_cblas(op_a), to_cblas(op_b), m32, w, k32, alpha, a, lda32, b_piece, ldb32, beta,
                  c + start * ldc, ldc32);
    } else {
      // The mirror case: row start of op(A) is a row of A as stored, or a column of A when
      // transposed. B is shared whole by all pieces.
      double const* a_piece = op_a == matrix_operation_t::none ? a + start : a + start * lda;
      cblas_dgemm(layout, to_cblas(op_a), to_cblas(op_b), w, n32, k32, alpha, a_piece, lda32, b, ldb32, beta,
                  c + start, ldc32);
    }
  });
}

// Unlike in gemm, m and n are the extents of A as stored: with a transpose, x has m entries and y
// has n.
void gemv(matrix_operation_t op, std::int64_t m, std::int64_t n, float alpha, float const* a, std::int64_t lda,
          float const* x, std::int64_t incx, float beta, float* y, std::int64_t incy) {
  cblas_sgemv(layout, to_cblas(op), narrow_dimension(m), narrow_dimension(n), alpha, a, narrow_dimension(lda), x,
              narrow_dimension(incx), beta, y, narrow_dimension(incy));
}
void gemv(matrix_operation_t op, std::int64_t m, std::int64_t n, double alpha, double const* a, std::int64_t lda,
          double const* x, std::int64_t incx, double beta, double* y, std::int64_t incy) {
  cblas_dgemv(layout, to_cblas(op), narrow_dimension(m), narrow_dimension(n), alpha, a, narrow_dimension(lda), x,
              narrow_dimension(incx), beta, y, narrow_dimension(incy));
}

// C and B are m x n, so A has order m on the left and n on the right. Only the uplo triangle of A
// is read.
void symm(matrix_side_t side, uplo_t uplo, std::int64_t m, std::int64_t n, float alpha, float const* a,
          std::int64_t lda, float const* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc) {
  cblas_ssymm(layout, to_cblas(side), to_cblas(uplo), narrow_dimension(m), narrow_dimension(n), alpha, a,
              narrow_dimension(lda), b, narrow_dimension(ldb), beta, c, narrow_dimension(ldc));
}
void symm(matrix_side_t side, uplo_t uplo, std::int64_t m, std::int64_t n, double alpha, double const* a,
          std::int64_t lda, double const* b, std::int64_t ldb, double beta, double* c, std::int64_t ldc) {
  cblas_dsymm(layout, to_cblas(side), to_cblas(uplo), narrow_dimension(m), narrow_dimension(n), alpha, a,
              narrow_dimension(lda), b, narrow_dimension(ldb), beta, c, narrow_dimension(ldc));
}

// Only the uplo triangle of A is read; the other half is implied by symmetry and may hold
// anything.
void symv(uplo_t uplo, std::int64_t n, float alpha, float const* a, std::int64_t lda, float const* x,
          std::int64_t incx, float beta, float* y, std::int64_t incy) {
  cblas_ssymv(layout, to_cblas(uplo), narrow_dimension(n), alpha, a, narrow_dimension(lda), x,
              narrow_dimension(incx), beta, y, narrow_dimension(incy));
}
void symv(uplo_t uplo, std::int64_t n, double alpha, double const* a, std::int64_t lda, double const* x,
          std::int64_t incx, double beta, double* y, std::int64_t incy) {
  cblas_dsymv(layout, to_cblas(uplo), narrow_dimension(n), alpha, a, narrow_dimension(lda), x,
              narrow_dimension(incx), beta, y, narrow_dimension(incy));
}

// Adds alpha x x^T to A in the uplo triangle only, so the opposite triangle goes stale unless the
// caller mirrors it.
void syr(uplo_t uplo, std::int64_t n, float alpha, float const* x, std::int64_t incx, float* a, std::int64_t lda) {
  cblas_ssyr(layout, to_cblas(uplo), narrow_dimension(n), alpha, x, narrow_dimension(incx), a, narrow_dimension(lda));
}
void syr(uplo_t uplo, std::int64_t n, double alpha, double const* x, std::int64_t incx, double* a,
         std::int64_t lda) {
  cblas_dsyr(layout, to_cblas(uplo), narrow_dimension(n), alpha, x, narrow_dimension(incx), a, narrow_dimension(lda));
}

// C has order n. A is n x k for operation none and k x n for transpose, which also decides the
// least lda.
void syrk(uplo_t uplo, matrix_operation_t op, std::int64_t n, std::int64_t k, float alpha, float const* a,
          std::int64_t lda, float beta, float* c, std::int64_t ldc) {
  cblas_ssyrk(layout, to_cblas(uplo), to_cblas(op), narrow_dimension(n), narrow_dimension(k), alpha, a,
              narrow_dimension(lda), beta, c, narrow_dimension(ldc));
}
// Both paths write only the uplo triangle of C. A must not overlap C, because pieces read rows of
// op(A) that belong to other pieces' columns.
void syrk(uplo_t uplo, matrix_operation_t op, std::int64_t n, std::int64_t k, double alpha, double const* a,
          std::int64_t lda, double beta, double* c, std::int64_t ldc) {
  double flops = flop_count(n, n, k);
  // Narrowed ahead of the branch, so a failing extent is met on the calling thread whichever path
  // follows.
  int const n32 = narrow_dimension(n);
  int const k32 = narrow_dimension(k);
  int const lda32 = narrow_dimension(lda);
  int const ldc32 = narrow_dimension(ldc);
  if (!(flops >= mbk::threaded_call_flops)) {
    cblas_dsyrk(layout, to_cblas(uplo), to_cblas(op), n32, k32, alpha, a, lda32, beta, c, ldc32);
    return;
  }
  // The library's own threads change the update's arithmetic on some
  // kernels; pieces of block columns fixed by n keep it. Each piece is its
  // diagonal block (a rank-k update of order w) and the rest of its block
  // column inside the triangle (one general product).
  auto cut = cut_symmetric_columns(n);
  bool lower = uplo == uplo_t::lower;
  // Start of the given row of op(A): a row of A as stored, or a column of A when the operation is
  // a transpose, which is why the step is then lda.
  auto rows_of = [&](std::int64_t row) { return op == matrix_operation_t::none ? a + row : a + row * lda; };
  auto op_first = to_cblas(op);
  // The second factor is op(A) transposed, so its flag is the opposite one: A A^T for none, A^T A
  // for transpose.
  auto op_second = to_cblas(op == matrix_operation_t::none ? matrix_operation_t::transpose : matrix_operation_t::none);
  mbk::run_pieces(cut.count, flops, [&](long piece) {
    std::int64_t j0 = piece * cut.width;
    int w = static_cast<int>(std::min(cut.width, n - j0));
    // The block starts on the diagonal at (j0, j0), and syrk keeps to its uplo triangle, so the
    // entries across the diagonal stay untouched.
    cblas_dsyrk(layout, to_cblas(uplo), to_cblas(op), w, k32, alpha, rows_of(j0), lda32, beta, c + j0 + j0 * ldc,
                ldc32);
    // The rest of the block column lies below the diagonal block for lower and above it for upper.
    // With n = 1000 and width 72, piece 1 has j0 = 72: lower starts at row 144 with height 856,
    // upper at row 0 with height 72.
    std::int64_t first = lower ? j0 + w : 0;
    int height = static_cast<int>(lower ? n - j0 - w : j0);
    // The last piece of a lower update and the first of an upper one consist of the diagonal block
    // alone.
    if (height == 0) return;
    // Multiplies rows first onward of op(A) by the transpose of rows j0 onward. This block shares
    // no entry with the diagonal one, so beta is again applied once per entry.
    cblas_dgemm(layout, op_first, op_second, height, w, k32, alpha, rows_of(first), lda32, rows_of(j0), lda32, beta,
                c + first + j0 * ldc, ldc32);
  });
}

// A and B have the same shape, n x k for none and k x n for transpose, and C is symmetric of order
// n with only its uplo triangle updated.
void syr2k(uplo_t uplo, matrix_operation_t op, std::int64_t n, std::int64_t k, float alpha, float const* a,
           std::int64_t lda, float const* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc) {
  cblas_ssyr2k(layout, to_cblas(uplo), to_cblas(op), narrow_dimension(n), narrow_dimension(k), alpha, a,
               narrow_dimension(lda), b, narrow_dimension(ldb), beta, c, narrow_dimension(ldc));
}
// The estimate carries a factor of 2.0 that syrk leaves out, as there are two products here. The
// cut of n is the same as in syrk.
void syr2k(uplo_t uplo, matrix_operation_t op, std::int64_t n, std::int64_t k, double alpha, double const* a,
           std::int64_t lda, double const* b, std::int64_t ldb, double beta, double* c, std::int64_t ldc) {
  double flops = flop_count(n, n, k, 2.0);
  int const n32 = narrow_dimension(n);
  int const k32 = narrow_dimension(k);
  int const lda32 = narrow_dimension(lda);
  int const ldb32 = narrow_dimension(ldb);
  int const ldc32 = narrow_dimension(ldc);
  if (!(flops >= mbk::threaded_call_flops)) {
    cblas_dsyr2k(layout, to_cblas(uplo), to_cblas(op), n32, k32, alpha, a, lda32, b, ldb32, beta, c, ldc32);
    return;
  }
  // As syrk: the diagonal block by the library's rank-2k update, the rest of
  // the block column by two general products, op(A) op(B)^T then
  // op(B) op(A)^T added to it.
  auto cut = cut_symmetric_columns(n);
  bool lower = uplo == uplo_t::lower;
  // As in syrk, but the matrix and its leading dimension are arguments, because A and B may have
  // different ones.
  auto rows_of = [&](double const* x, std::int64_t ld, std::int64_t row) {
    return op == matrix_operation_t::none ? x + row : x + row * ld;
  };
  auto op_first = to_cblas(op);
  auto op_second = to_cblas(op == matrix_operation_t::none ? matrix_operation_t::transpose : matrix_operation_t::none);
  mbk::run_pieces(cut.count, flops, [&](long piece) {
    std::int64_t j0 = piece * cut.width;
    int w = static_cast<int>(std::min(cut.width, n - j0));
    // Both halves of the rank-2k sum for the diagonal block come from this one call, so beta is
    // used here once.
    cblas_dsyr2k(layout, to_cblas(uplo), to_cblas(op), w, k32, alpha, rows_of(a, lda, j0), lda32, rows_of(b, ldb, j0),
                 ldb32, beta, c + j0 + j0 * ldc, ldc32);
    std::int64_t first = lower ? j0 + w : 0;
    int height = static_cast<int>(lower ? n - j0 - w : j0);
    if (height == 0) return;
    // Both products below accumulate in this block, so they must run in this order within the
    // piece.
    double* block = c + first + j0 * ldc;
    cblas_dgemm(layout, op_first, op_second, height, w, k32, alpha, rows_of(a, lda, first), lda32, rows_of(b, ldb, j0),
                ldb32, beta, block, ldc32);
    // Beta is 1.0 because the first product has already scaled the block. Passing beta again would
    // scale that product too: 0 would erase it, and 0.5 would halve it and leave a quarter of the
    // old C.
    cblas_dgemm(layout, op_first, op_second, height, w, k32, alpha, rows_of(b, ldb, first), ldb32, rows_of(a, lda, j0),
                lda32, 1.0, block, ldc32);
  });
}

// Overwrites B with alpha op(A) B, or alpha B op(A) for the right side. B is m x n, so the order
// of A is m or n accordingly.
void trmm(matrix_side_t side, uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t m,
          std::int64_t n, float alpha, float const* a, std::int64_t lda, float* b, std::int64_t ldb) {
  cblas_strmm(layout, to_cblas(side), to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(m),
              narrow_dimension(n), alpha, a, narrow_dimension(lda), b, narrow_dimension(ldb));
}
void trmm(matrix_side_t side, uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t m,
          std::int64_t n, double alpha, double const* a, std::int64_t lda, double* b, std::int64_t ldb) {
  cblas_dtrmm(layout, to_cblas(side), to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(m),
              narrow_dimension(n), alpha, a, narrow_dimension(lda), b, narrow_dimension(ldb));
}

// Overwrites x with op(A) x, so a caller that still needs the old x must keep a copy.
void trmv(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, float const* a,
          std::int64_t lda, float* x, std::int64_t incx) {
  cblas_strmv(layout, to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(n), a, narrow_dimension(lda), x,
              narrow_dimension(incx));
}
void trmv(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, double const* a,
          std::int64_t lda, double* x, std::int64_t incx) {
  cblas_dtrmv(layout, to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(n), a, narrow_dimension(lda), x,
              narrow_dimension(incx));
}

// B holds the right-hand sides on entry and the solution X afterwards, of op(A) X = alpha B or X
// op(A) = alpha B. A has order m on the left and n on the right.
void trsm(matrix_side_t side, uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t m,
          std::int64_t n, float alpha, float const* a, std::int64_t lda, float* b, std::int64_t ldb) {
  cblas_strsm(layout, to_cblas(side), to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(m),
              narrow_dimension(n), alpha, a, narrow_dimension(lda), b, narrow_dimension(ldb));
}
void trsm(matrix_side_t side, uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t m,
          std::int64_t n, double alpha, double const* a, std::int64_t lda, double* b, std::int64_t ldb) {
  cblas_dtrsm(layout, to_cblas(side), to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(m),
              narrow_dimension(n), alpha, a, narrow_dimension(lda), b, narrow_dimension(ldb));
}

// x holds the right-hand side on entry and the solution afterwards. BLAS makes no test for
// singularity, so a zero on a stored diagonal gives infinities or NaN rather than an error.
void trsv(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, float const* a,
          std::int64_t lda, float* x, std::int64_t incx) {
  cblas_strsv(layout, to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(n), a, narrow_dimension(lda), x,
              narrow_dimension(incx));
}
void trsv(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, double const* a,
          std::int64_t lda, double* x, std::int64_t incx) {
  cblas_dtrsv(layout, to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(n), a, narrow_dimension(lda), x,
              narrow_dimension(incx));
}

} // namespace telka::mbkbls
