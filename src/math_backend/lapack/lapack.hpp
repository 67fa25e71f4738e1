#pragma once

#include <cstdint>

#include "base/type/matrix_enums.hpp"
#include "math_backend/lapack/lapack_enumeration_utility.hpp"

// Column-major LAPACK for float and double. Each wrapper returns LAPACK's info
// unchanged: 0 on success, -i when argument i is invalid (reported on
// standard error), positive for the routine's numerical failure. Dimensions
// and pivots are 64-bit; a value the library cannot take is a panic.
namespace telka::mbklpk {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::matrix_side_t;
using bast::uplo_t;

// LU with partial pivoting; pivots (min(m, n) entries) are one-based.
std::int64_t getrf(std::int64_t m, std::int64_t n, float* a, std::int64_t lda, long* pivots);
std::int64_t getrf(std::int64_t m, std::int64_t n, double* a, std::int64_t lda, long* pivots);

// Solves op(A) X = B with the factors and pivots of getrf.
std::int64_t getrs(matrix_operation_t op, std::int64_t n, std::int64_t nrhs, float const* a, std::int64_t lda,
                   long const* pivots, float* b, std::int64_t ldb);
std::int64_t getrs(matrix_operation_t op, std::int64_t n, std::int64_t nrhs, double const* a, std::int64_t lda,
                   long const* pivots, double* b, std::int64_t ldb);

// QR with Householder reflectors below the diagonal and their scalars in tau.
std::int64_t geqrf(std::int64_t m, std::int64_t n, float* a, std::int64_t lda, float* tau);
std::int64_t geqrf(std::int64_t m, std::int64_t n, double* a, std::int64_t lda, double* tau);

// The first n columns of the Q given by k reflectors.
std::int64_t orgqr(std::int64_t m, std::int64_t n, std::int64_t k, float* a, std::int64_t lda, float const* tau);
std::int64_t orgqr(std::int64_t m, std::int64_t n, std::int64_t k, double* a, std::int64_t lda, double const* tau);

// C = op(Q) C (left) or C op(Q) (right) for the Q given by k reflectors.
std::int64_t ormqr(matrix_side_t side, matrix_operation_t op, std::int64_t m, std::int64_t n, std::int64_t k,
                   float const* a, std::int64_t lda, float const* tau, float* c, std::int64_t ldc);
std::int64_t ormqr(matrix_side_t side, matrix_operation_t op, std::int64_t m, std::int64_t n, std::int64_t k,
                   double const* a, std::int64_t lda, double const* tau, double* c, std::int64_t ldc);

// Singular value decomposition by divide and conquer.
std::int64_t gesdd(gesdd_job_t job, std::int64_t m, std::int64_t n, float* a, std::int64_t lda, float* s, float* u,
                   std::int64_t ldu, float* vt, std::int64_t ldvt);
std::int64_t gesdd(gesdd_job_t job, std::int64_t m, std::int64_t n, double* a, std::int64_t lda, double* s,
                   double* u, std::int64_t ldu, double* vt, std::int64_t ldvt);

// Minimum-norm least squares by singular values; rank receives the
// effective rank.
std::int64_t gelsd(std::int64_t m, std::int64_t n, std::int64_t nrhs, float* a, std::int64_t lda, float* b,
                   std::int64_t ldb, float* s, float rcond, std::int64_t& rank);
std::int64_t gelsd(std::int64_t m, std::int64_t n, std::int64_t nrhs, double* a, std::int64_t lda, double* b,
                   std::int64_t ldb, double* s, double rcond, std::int64_t& rank);

// Cholesky factorization and inverse from the factor, full storage.
std::int64_t potrf(uplo_t uplo, std::int64_t n, float* a, std::int64_t lda);
std::int64_t potrf(uplo_t uplo, std::int64_t n, double* a, std::int64_t lda);
std::int64_t potri(uplo_t uplo, std::int64_t n, float* a, std::int64_t lda);
std::int64_t potri(uplo_t uplo, std::int64_t n, double* a, std::int64_t lda);
// The product of a triangle with its transpose, in place on that triangle:
// U U^T for an upper U, L^T L for a lower L.
std::int64_t lauum(uplo_t uplo, std::int64_t n, double* a, std::int64_t lda);

// The same on packed storage.
std::int64_t pptrf(uplo_t uplo, std::int64_t n, float* packed_a);
std::int64_t pptrf(uplo_t uplo, std::int64_t n, double* packed_a);
std::int64_t pptri(uplo_t uplo, std::int64_t n, float* packed_a);
std::int64_t pptri(uplo_t uplo, std::int64_t n, double* packed_a);

// The symmetric A (its uplo triangle) replaced by a two-sided product with
// a triangular B (the same triangle): type 1 gives inv(B) A inv(B)^T for a
// lower B (inv(B)^T A inv(B) for an upper one), types 2 and 3 give B^T A B
// for a lower B (B A B^T for an upper one). Only that triangle of A is read
// and written.
std::int64_t sygst(std::int64_t type, uplo_t uplo, std::int64_t n, float* a, std::int64_t lda, float const* b,
                   std::int64_t ldb);
std::int64_t sygst(std::int64_t type, uplo_t uplo, std::int64_t n, double* a, std::int64_t lda, double const* b,
                   std::int64_t ldb);

// Triangular inverse, full and packed storage.
std::int64_t trtri(uplo_t uplo, matrix_diagonal_fill_t fill, std::int64_t n, float* a, std::int64_t lda);
std::int64_t trtri(uplo_t uplo, matrix_diagonal_fill_t fill, std::int64_t n, double* a, std::int64_t lda);
std::int64_t tptri(uplo_t uplo, matrix_diagonal_fill_t fill, std::int64_t n, float* packed_a);
std::int64_t tptri(uplo_t uplo, matrix_diagonal_fill_t fill, std::int64_t n, double* packed_a);

// Solves op(A) X = B for a packed triangular A.
std::int64_t tptrs(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, std::int64_t nrhs,
                   float const* packed_a, float* b, std::int64_t ldb);
std::int64_t tptrs(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, std::int64_t nrhs,
                   double const* packed_a, double* b, std::int64_t ldb);

// Symmetric eigenvalues (and vectors) by relatively robust representations;
// found receives the number of eigenvalues found, support 2n entries.
std::int64_t syevr(syevr_job_t job, syevr_range_t range, uplo_t uplo, std::int64_t n, float* a, std::int64_t lda,
                   float vl, float vu, std::int64_t il, std::int64_t iu, float abstol, std::int64_t& found,
                   float* eigenvalues, float* z, std::int64_t ldz, long* support);
std::int64_t syevr(syevr_job_t job, syevr_range_t range, uplo_t uplo, std::int64_t n, double* a, std::int64_t lda,
                   double vl, double vu, std::int64_t il, std::int64_t iu, double abstol, std::int64_t& found,
                   double* eigenvalues, double* z, std::int64_t ldz, long* support);

} // namespace telka::mbklpk
