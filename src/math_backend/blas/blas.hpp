#pragma once

#include <cstdint>

#include "base/type/matrix_enums.hpp"

// Column-major BLAS for float and double. Dimensions, increments and leading
// dimensions are 64-bit; a value the library cannot take is a panic. An
// invalid argument is reported on standard error by the library and the call
// returns without effect.
namespace telka::mbkbls {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::matrix_side_t;
using bast::uplo_t;

// C = alpha op(A) op(B) + beta C; C is m x n, the inner dimension k.
void gemm(matrix_operation_t op_a, matrix_operation_t op_b, std::int64_t m, std::int64_t n, std::int64_t k,
          float alpha, float const* a, std::int64_t lda, float const* b, std::int64_t ldb, float beta, float* c,
          std::int64_t ldc);
void gemm(matrix_operation_t op_a, matrix_operation_t op_b, std::int64_t m, std::int64_t n, std::int64_t k,
          double alpha, double const* a, std::int64_t lda, double const* b, std::int64_t ldb, double beta,
          double* c, std::int64_t ldc);

// y = alpha op(A) x + beta y; A is m x n.
void gemv(matrix_operation_t op, std::int64_t m, std::int64_t n, float alpha, float const* a, std::int64_t lda,
          float const* x, std::int64_t incx, float beta, float* y, std::int64_t incy);
void gemv(matrix_operation_t op, std::int64_t m, std::int64_t n, double alpha, double const* a, std::int64_t lda,
          double const* x, std::int64_t incx, double beta, double* y, std::int64_t incy);

// C = alpha A B + beta C (left) or alpha B A + beta C (right), A symmetric.
void symm(matrix_side_t side, uplo_t uplo, std::int64_t m, std::int64_t n, float alpha, float const* a,
          std::int64_t lda, float const* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc);
void symm(matrix_side_t side, uplo_t uplo, std::int64_t m, std::int64_t n, double alpha, double const* a,
          std::int64_t lda, double const* b, std::int64_t ldb, double beta, double* c, std::int64_t ldc);

// y = alpha A x + beta y, A symmetric.
void symv(uplo_t uplo, std::int64_t n, float alpha, float const* a, std::int64_t lda, float const* x,
          std::int64_t incx, float beta, float* y, std::int64_t incy);
void symv(uplo_t uplo, std::int64_t n, double alpha, double const* a, std::int64_t lda, double const* x,
          std::int64_t incx, double beta, double* y, std::int64_t incy);

// A = alpha x x^T + A on the uplo triangle.
void syr(uplo_t uplo, std::int64_t n, float alpha, float const* x, std::int64_t incx, float* a, std::int64_t lda);
void syr(uplo_t uplo, std::int64_t n, double alpha, double const* x, std::int64_t incx, double* a,
         std::int64_t lda);

// C = alpha op(A) op(A)^T + beta C on the uplo triangle; C is n x n.
void syrk(uplo_t uplo, matrix_operation_t op, std::int64_t n, std::int64_t k, float alpha, float const* a,
          std::int64_t lda, float beta, float* c, std::int64_t ldc);
void syrk(uplo_t uplo, matrix_operation_t op, std::int64_t n, std::int64_t k, double alpha, double const* a,
          std::int64_t lda, double beta, double* c, std::int64_t ldc);

// C = alpha (op(A) op(B)^T + op(B) op(A)^T) + beta C on the uplo triangle.
void syr2k(uplo_t uplo, matrix_operation_t op, std::int64_t n, std::int64_t k, float alpha, float const* a,
           std::int64_t lda, float const* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc);
void syr2k(uplo_t uplo, matrix_operation_t op, std::int64_t n, std::int64_t k, double alpha, double const* a,
           std::int64_t lda, double const* b, std::int64_t ldb, double beta, double* c, std::int64_t ldc);

// The uplo triangle of C = alpha op(A) op(B) + beta C, C n x n, inner
// dimension k. The other triangle is not touched, and C is not read when beta
// is 0.
void gemmt(uplo_t uplo, matrix_operation_t op_a, matrix_operation_t op_b, std::int64_t n, std::int64_t k,
           float alpha, float const* a, std::int64_t lda, float const* b, std::int64_t ldb, float beta, float* c,
           std::int64_t ldc);
void gemmt(uplo_t uplo, matrix_operation_t op_a, matrix_operation_t op_b, std::int64_t n, std::int64_t k,
           double alpha, double const* a, std::int64_t lda, double const* b, std::int64_t ldb, double beta,
           double* c, std::int64_t ldc);

// B = alpha op(A) B (left) or alpha B op(A) (right), A triangular; B is m x n.
void trmm(matrix_side_t side, uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t m,
          std::int64_t n, float alpha, float const* a, std::int64_t lda, float* b, std::int64_t ldb);
void trmm(matrix_side_t side, uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t m,
          std::int64_t n, double alpha, double const* a, std::int64_t lda, double* b, std::int64_t ldb);

// x = op(A) x, A triangular.
void trmv(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, float const* a,
          std::int64_t lda, float* x, std::int64_t incx);
void trmv(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, double const* a,
          std::int64_t lda, double* x, std::int64_t incx);

// Solves op(A) X = alpha B (left) or X op(A) = alpha B (right) in place of B.
void trsm(matrix_side_t side, uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t m,
          std::int64_t n, float alpha, float const* a, std::int64_t lda, float* b, std::int64_t ldb);
void trsm(matrix_side_t side, uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t m,
          std::int64_t n, double alpha, double const* a, std::int64_t lda, double* b, std::int64_t ldb);

// Solves op(A) y = x in place of x.
void trsv(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, float const* a,
          std::int64_t lda, float* x, std::int64_t incx);
void trsv(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, double const* a,
          std::int64_t lda, double* x, std::int64_t incx);

} // namespace telka::mbkbls
