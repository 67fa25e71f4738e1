#include "math_backend/blas/blas.hpp"

#include <cblas.h>

#include "math_backend/blas/blas_enumeration_utility.hpp"
#include "math_backend/blas/matrix_diagonal_fill_utility.hpp"
#include "math_backend/narrow_dimension.hpp"
#include "math_backend/thread_policy.hpp"

namespace telka::mbkbls {

namespace {

using mbk::flop_count;
using mbk::narrow_dimension;

constexpr CBLAS_ORDER layout = static_cast<CBLAS_ORDER>(column_major_layout);
CBLAS_UPLO to_cblas(uplo_t uplo) { return static_cast<CBLAS_UPLO>(get_uplo_int(uplo)); }
CBLAS_TRANSPOSE to_cblas(matrix_operation_t op) { return static_cast<CBLAS_TRANSPOSE>(get_matrix_operation_int(op)); }
CBLAS_SIDE to_cblas(matrix_side_t side) { return static_cast<CBLAS_SIDE>(get_matrix_side_int(side)); }
CBLAS_DIAG to_cblas(matrix_diagonal_fill_t fill) { return static_cast<CBLAS_DIAG>(get_matrix_diagonal_fill_int(fill)); }

} // namespace

void gemm(matrix_operation_t op_a, matrix_operation_t op_b, std::int64_t m, std::int64_t n, std::int64_t k,
          float alpha, float const* a, std::int64_t lda, float const* b, std::int64_t ldb, float beta, float* c,
          std::int64_t ldc) {
  mbk::call_thread_scope threads(flop_count(m, n, k, 2.0));
  cblas_sgemm(layout, to_cblas(op_a), to_cblas(op_b), narrow_dimension(m), narrow_dimension(n), narrow_dimension(k),
              alpha, a, narrow_dimension(lda), b, narrow_dimension(ldb), beta, c, narrow_dimension(ldc));
}
void gemm(matrix_operation_t op_a, matrix_operation_t op_b, std::int64_t m, std::int64_t n, std::int64_t k,
          double alpha, double const* a, std::int64_t lda, double const* b, std::int64_t ldb, double beta,
          double* c, std::int64_t ldc) {
  mbk::call_thread_scope threads(flop_count(m, n, k, 2.0));
  cblas_dgemm(layout, to_cblas(op_a), to_cblas(op_b), narrow_dimension(m), narrow_dimension(n), narrow_dimension(k),
              alpha, a, narrow_dimension(lda), b, narrow_dimension(ldb), beta, c, narrow_dimension(ldc));
}

void gemv(matrix_operation_t op, std::int64_t m, std::int64_t n, float alpha, float const* a, std::int64_t lda,
          float const* x, std::int64_t incx, float beta, float* y, std::int64_t incy) {
  mbk::call_thread_scope threads(flop_count(m, n, 1, 2.0));
  cblas_sgemv(layout, to_cblas(op), narrow_dimension(m), narrow_dimension(n), alpha, a, narrow_dimension(lda), x,
              narrow_dimension(incx), beta, y, narrow_dimension(incy));
}
void gemv(matrix_operation_t op, std::int64_t m, std::int64_t n, double alpha, double const* a, std::int64_t lda,
          double const* x, std::int64_t incx, double beta, double* y, std::int64_t incy) {
  mbk::call_thread_scope threads(flop_count(m, n, 1, 2.0));
  cblas_dgemv(layout, to_cblas(op), narrow_dimension(m), narrow_dimension(n), alpha, a, narrow_dimension(lda), x,
              narrow_dimension(incx), beta, y, narrow_dimension(incy));
}

void symm(matrix_side_t side, uplo_t uplo, std::int64_t m, std::int64_t n, float alpha, float const* a,
          std::int64_t lda, float const* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc) {
  mbk::call_thread_scope threads(side == matrix_side_t::right ? flop_count(m, n, n, 2.0) : flop_count(m, m, n, 2.0));
  cblas_ssymm(layout, to_cblas(side), to_cblas(uplo), narrow_dimension(m), narrow_dimension(n), alpha, a,
              narrow_dimension(lda), b, narrow_dimension(ldb), beta, c, narrow_dimension(ldc));
}
void symm(matrix_side_t side, uplo_t uplo, std::int64_t m, std::int64_t n, double alpha, double const* a,
          std::int64_t lda, double const* b, std::int64_t ldb, double beta, double* c, std::int64_t ldc) {
  mbk::call_thread_scope threads(side == matrix_side_t::right ? flop_count(m, n, n, 2.0) : flop_count(m, m, n, 2.0));
  cblas_dsymm(layout, to_cblas(side), to_cblas(uplo), narrow_dimension(m), narrow_dimension(n), alpha, a,
              narrow_dimension(lda), b, narrow_dimension(ldb), beta, c, narrow_dimension(ldc));
}

void symv(uplo_t uplo, std::int64_t n, float alpha, float const* a, std::int64_t lda, float const* x,
          std::int64_t incx, float beta, float* y, std::int64_t incy) {
  mbk::call_thread_scope threads(flop_count(n, n, 1, 2.0));
  cblas_ssymv(layout, to_cblas(uplo), narrow_dimension(n), alpha, a, narrow_dimension(lda), x,
              narrow_dimension(incx), beta, y, narrow_dimension(incy));
}
void symv(uplo_t uplo, std::int64_t n, double alpha, double const* a, std::int64_t lda, double const* x,
          std::int64_t incx, double beta, double* y, std::int64_t incy) {
  mbk::call_thread_scope threads(flop_count(n, n, 1, 2.0));
  cblas_dsymv(layout, to_cblas(uplo), narrow_dimension(n), alpha, a, narrow_dimension(lda), x,
              narrow_dimension(incx), beta, y, narrow_dimension(incy));
}

void syr(uplo_t uplo, std::int64_t n, float alpha, float const* x, std::int64_t incx, float* a, std::int64_t lda) {
  mbk::call_thread_scope threads(flop_count(n, n));
  cblas_ssyr(layout, to_cblas(uplo), narrow_dimension(n), alpha, x, narrow_dimension(incx), a, narrow_dimension(lda));
}
void syr(uplo_t uplo, std::int64_t n, double alpha, double const* x, std::int64_t incx, double* a,
         std::int64_t lda) {
  mbk::call_thread_scope threads(flop_count(n, n));
  cblas_dsyr(layout, to_cblas(uplo), narrow_dimension(n), alpha, x, narrow_dimension(incx), a, narrow_dimension(lda));
}

void syrk(uplo_t uplo, matrix_operation_t op, std::int64_t n, std::int64_t k, float alpha, float const* a,
          std::int64_t lda, float beta, float* c, std::int64_t ldc) {
  mbk::call_thread_scope threads(flop_count(n, n, k));
  cblas_ssyrk(layout, to_cblas(uplo), to_cblas(op), narrow_dimension(n), narrow_dimension(k), alpha, a,
              narrow_dimension(lda), beta, c, narrow_dimension(ldc));
}
void syrk(uplo_t uplo, matrix_operation_t op, std::int64_t n, std::int64_t k, double alpha, double const* a,
          std::int64_t lda, double beta, double* c, std::int64_t ldc) {
  mbk::call_thread_scope threads(flop_count(n, n, k));
  cblas_dsyrk(layout, to_cblas(uplo), to_cblas(op), narrow_dimension(n), narrow_dimension(k), alpha, a,
              narrow_dimension(lda), beta, c, narrow_dimension(ldc));
}

void syr2k(uplo_t uplo, matrix_operation_t op, std::int64_t n, std::int64_t k, float alpha, float const* a,
           std::int64_t lda, float const* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc) {
  mbk::call_thread_scope threads(flop_count(n, n, k, 2.0));
  cblas_ssyr2k(layout, to_cblas(uplo), to_cblas(op), narrow_dimension(n), narrow_dimension(k), alpha, a,
               narrow_dimension(lda), b, narrow_dimension(ldb), beta, c, narrow_dimension(ldc));
}
void syr2k(uplo_t uplo, matrix_operation_t op, std::int64_t n, std::int64_t k, double alpha, double const* a,
           std::int64_t lda, double const* b, std::int64_t ldb, double beta, double* c, std::int64_t ldc) {
  mbk::call_thread_scope threads(flop_count(n, n, k, 2.0));
  cblas_dsyr2k(layout, to_cblas(uplo), to_cblas(op), narrow_dimension(n), narrow_dimension(k), alpha, a,
               narrow_dimension(lda), b, narrow_dimension(ldb), beta, c, narrow_dimension(ldc));
}

void trmm(matrix_side_t side, uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t m,
          std::int64_t n, float alpha, float const* a, std::int64_t lda, float* b, std::int64_t ldb) {
  mbk::call_thread_scope threads(side == matrix_side_t::right ? flop_count(m, n, n) : flop_count(m, m, n));
  cblas_strmm(layout, to_cblas(side), to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(m),
              narrow_dimension(n), alpha, a, narrow_dimension(lda), b, narrow_dimension(ldb));
}
void trmm(matrix_side_t side, uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t m,
          std::int64_t n, double alpha, double const* a, std::int64_t lda, double* b, std::int64_t ldb) {
  mbk::call_thread_scope threads(side == matrix_side_t::right ? flop_count(m, n, n) : flop_count(m, m, n));
  cblas_dtrmm(layout, to_cblas(side), to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(m),
              narrow_dimension(n), alpha, a, narrow_dimension(lda), b, narrow_dimension(ldb));
}

void trmv(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, float const* a,
          std::int64_t lda, float* x, std::int64_t incx) {
  mbk::call_thread_scope threads(flop_count(n, n));
  cblas_strmv(layout, to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(n), a, narrow_dimension(lda), x,
              narrow_dimension(incx));
}
void trmv(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, double const* a,
          std::int64_t lda, double* x, std::int64_t incx) {
  mbk::call_thread_scope threads(flop_count(n, n));
  cblas_dtrmv(layout, to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(n), a, narrow_dimension(lda), x,
              narrow_dimension(incx));
}

void trsm(matrix_side_t side, uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t m,
          std::int64_t n, float alpha, float const* a, std::int64_t lda, float* b, std::int64_t ldb) {
  mbk::call_thread_scope threads(side == matrix_side_t::right ? flop_count(m, n, n) : flop_count(m, m, n));
  cblas_strsm(layout, to_cblas(side), to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(m),
              narrow_dimension(n), alpha, a, narrow_dimension(lda), b, narrow_dimension(ldb));
}
void trsm(matrix_side_t side, uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t m,
          std::int64_t n, double alpha, double const* a, std::int64_t lda, double* b, std::int64_t ldb) {
  mbk::call_thread_scope threads(side == matrix_side_t::right ? flop_count(m, n, n) : flop_count(m, m, n));
  cblas_dtrsm(layout, to_cblas(side), to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(m),
              narrow_dimension(n), alpha, a, narrow_dimension(lda), b, narrow_dimension(ldb));
}

void trsv(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, float const* a,
          std::int64_t lda, float* x, std::int64_t incx) {
  mbk::call_thread_scope threads(flop_count(n, n));
  cblas_strsv(layout, to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(n), a, narrow_dimension(lda), x,
              narrow_dimension(incx));
}
void trsv(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, double const* a,
          std::int64_t lda, double* x, std::int64_t incx) {
  mbk::call_thread_scope threads(flop_count(n, n));
  cblas_dtrsv(layout, to_cblas(uplo), to_cblas(op), to_cblas(fill), narrow_dimension(n), a, narrow_dimension(lda), x,
              narrow_dimension(incx));
}

} // namespace telka::mbkbls
