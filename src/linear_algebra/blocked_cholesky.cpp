#include "linear_algebra/blocked_cholesky.hpp"

#include <algorithm>

#include "base/system/interruption.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/lapack/lapack.hpp"

namespace telka::lind {

namespace {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::matrix_side_t;
using bast::uplo_t;

constexpr auto none = matrix_operation_t::none;
constexpr auto transpose = matrix_operation_t::transpose;
constexpr auto stored = matrix_diagonal_fill_t::stored;

// Column-major element (i, j) of a matrix with leading dimension ld.
double* at(double* a, long ld, long i, long j) { return a + i + j * ld; }

// The large products of a block are cut into chunks of about this many
// operations, each followed by a check for interruption, so that a loaded
// machine still sees the check every few hundred milliseconds at most.
constexpr double chunk_flops = 2e8;

// Rows (or columns) per chunk of a product whose every row costs
// `flops_per_row`: a multiple of eight, at least eight.
long chunk_length(double flops_per_row) {
  double rows = chunk_flops / std::max(1.0, flops_per_row);
  long length = rows >= 1e9 ? 1000000000L : static_cast<long>(rows);
  return std::max(8L, length / 8 * 8);
}

} // namespace

long cholesky_block_width(long m) noexcept {
  if (m <= 2048) return 128;
  if (m <= 4096) return 64;
  if (m <= 8192) return 32;
  return 16;
}

bool compute_inplace_blocked_cholesky(symmetric_subview<double> s) {
  long m = s.rows();
  long ld = s.leading_dimension();
  double* a = s.data();
  long width = cholesky_block_width(m);
  for (long j = 0; j < m; j += width) {
    bassy::check_interruption();
    long b = std::min(width, m - j);
    long below = m - j - b;
    // A_jj -= L_j0 L_j0^T, then A_jj = L_jj L_jj^T.
    if (j > 0) mbkbls::syrk(uplo_t::lower, none, b, j, -1.0, at(a, ld, j, 0), ld, 1.0, at(a, ld, j, j), ld);
    if (mbklpk::potrf(uplo_t::lower, b, at(a, ld, j, j), ld) != 0) return false;
    if (below == 0) continue;
    // A_ij -= L_i0 L_j0^T by chunks of rows, then L_ij = A_ij L_jj^-T.
    if (j > 0) {
      long chunk = chunk_length(2.0 * static_cast<double>(b) * static_cast<double>(j));
      for (long r = j + b; r < m; r += chunk) {
        bassy::check_interruption();
        mbkbls::gemm(none, transpose, std::min(chunk, m - r), b, j, -1.0, at(a, ld, r, 0), ld, at(a, ld, j, 0), ld,
                     1.0, at(a, ld, r, j), ld);
      }
    }
    mbkbls::trsm(matrix_side_t::right, uplo_t::lower, transpose, stored, below, b, 1.0, at(a, ld, j, j), ld,
                 at(a, ld, j + b, j), ld);
  }
  return true;
}

void compute_inplace_blocked_triangular_inverse(lower_triangular_subview<double> l) {
  long m = l.rows();
  long ld = l.leading_dimension();
  double* a = l.data();
  long width = cholesky_block_width(m);
  // From the last column block: with the trailing block already inverted,
  // X_ij = -X_ii L_ij L_jj^-1.
  for (long j = (m - 1) / width * width; j >= 0; j -= width) {
    bassy::check_interruption();
    long b = std::min(width, m - j);
    long below = m - j - b;
    if (below > 0) {
      // P := X_ii P for the panel P below the block, by chunks of rows from
      // the last: each chunk's own triangle, then the rows of X_ii left of
      // it times the part of P above, which is not yet overwritten.
      double* x = at(a, ld, j + b, j + b);
      double* panel = at(a, ld, j + b, j);
      long chunk = chunk_length(2.0 * static_cast<double>(b) * static_cast<double>(below));
      for (long r = (below - 1) / chunk * chunk; r >= 0; r -= chunk) {
        bassy::check_interruption();
        long rows = std::min(chunk, below - r);
        mbkbls::trmm(matrix_side_t::left, uplo_t::lower, none, stored, rows, b, 1.0, at(x, ld, r, r), ld,
                     panel + r, ld);
        if (r > 0) mbkbls::gemm(none, none, rows, b, r, 1.0, at(x, ld, r, 0), ld, panel, ld, 1.0, panel + r, ld);
      }
      mbkbls::trsm(matrix_side_t::right, uplo_t::lower, none, stored, below, b, -1.0, at(a, ld, j, j), ld, panel,
                   ld);
    }
    mbklpk::trtri(uplo_t::lower, stored, b, at(a, ld, j, j), ld);
  }
}

} // namespace telka::lind
