/*
 * Forwards dense linear algebra calls in float and double to LAPACKE, turning 64-bit sizes into
 * the library's 32-bit ones and enums into LAPACK's characters. Routines with integer outputs or
 * pivots go through the templates in the unnamed namespace, which convert through scratch or a
 * local; the others call LAPACKE directly. Matrices are worked on in the caller's buffers. The
 * result is LAPACK's info: zero for success, negative for a rejected argument or failed workspace
 * allocation, positive for a numerical failure. Several routines need an earlier one's output:
 * getrf before getrs, geqrf before orgqr or ormqr, potrf before potri and sygst, pptrf before
 * pptri.
 */
#include "math_backend/lapack/lapack.hpp"

#include <algorithm>

#include <lapacke.h>

#include "base/memory/scoped_allocator.hpp"
#include "math_backend/lapack/diagonal_fill_utility.hpp"
#include "math_backend/narrow_dimension.hpp"

namespace telka::mbklpk {

namespace {

using mbk::narrow_dimension;

// LAPACKE takes the layout as its first argument and counts it when it reports a bad one: in
// getrf, m is argument 2, so a negative m comes back as -2 and not as plain LAPACK's -1.
constexpr int layout = column_major_layout;

// The library's integers are 32-bit: pivot and support arrays pass through a
// scratch copy of lapack_int.
lapack_int* take_int_scratch(scoped_allocator& scope, std::int64_t count) {
  // An empty problem still asks for one entry, so the request is never for zero bytes. The entries
  // are not set here: each caller fills them or relies on the routine to write them before they
  // are read.
  auto entries = static_cast<std::size_t>(std::max<std::int64_t>(count, 1));
  return static_cast<lapack_int*>(scope.allocate(entries * sizeof(lapack_int), alignof(lapack_int)));
}

// T follows from the matrix pointer and Routine from the LAPACKE function, so one body serves both
// precisions.
template <class T, class Routine>
std::int64_t getrf_impl(Routine routine, std::int64_t m, std::int64_t n, T* a, std::int64_t lda, long* pivots) {
  auto scope = make_scoped_allocator();
  // There is one pivot per eliminated column: a 5 x 3 matrix gives 3. The clamp keeps a negative
  // size out of the scratch and copy lengths, while the routine still receives the original m and
  // n and can reject them.
  std::int64_t count = std::max<std::int64_t>(0, std::min(m, n));
  lapack_int* ipiv = take_int_scratch(scope, count);
  lapack_int info = routine(layout, narrow_dimension(m), narrow_dimension(n), a, narrow_dimension(lda), ipiv);
  // A positive info means an exactly zero pivot was met, yet the factorization was completed and
  // its pivots are valid, so they are copied. After a negative info the scratch may never have
  // been written, and pivots is left as it was.
  if (info >= 0) std::copy(ipiv, ipiv + count, pivots);
  return info;
}

// Solves with the factors and pivots left by getrf for a square matrix, hence n pivots. They are
// input only, so nothing is copied back; b is overwritten with the solution.
template <class T, class Routine>
std::int64_t getrs_impl(Routine routine, matrix_operation_t op, std::int64_t n, std::int64_t nrhs, T const* a,
                        std::int64_t lda, long const* pivots, T* b, std::int64_t ldb) {
  auto scope = make_scoped_allocator();
  std::int64_t count = std::max<std::int64_t>(0, n);
  lapack_int* ipiv = take_int_scratch(scope, count);
  // Pivots keep LAPACK's numbering from 1 in both directions; only their width changes.
  for (std::int64_t i = 0; i < count; ++i) ipiv[i] = narrow_dimension(pivots[i]);
  return routine(layout, get_matrix_operation_char(op), narrow_dimension(n), narrow_dimension(nrhs), a,
                 narrow_dimension(lda), ipiv, b, narrow_dimension(ldb));
}

// Only the rank needs converting here, so a local replaces the scratch array. Both a and b are
// overwritten, and b must have room for max(m, n) rows, since the solution has n rows where the
// right-hand side has m.
template <class T, class Routine>
std::int64_t gelsd_impl(Routine routine, std::int64_t m, std::int64_t n, std::int64_t nrhs, T* a, std::int64_t lda,
                        T* b, std::int64_t ldb, T* s, T rcond, std::int64_t& rank) {
  // Starting from zero gives the caller a defined rank even when the routine returns before
  // setting it.
  lapack_int effective_rank = 0;
  lapack_int info = routine(layout, narrow_dimension(m), narrow_dimension(n), narrow_dimension(nrhs), a,
                            narrow_dimension(lda), b, narrow_dimension(ldb), s, rcond, &effective_rank);
  rank = effective_rank;
  return info;
}

// The support array holds a first and last row index for each eigenvector, and at most n are
// found, so 2 n entries suffice. The caller's support must hold all 2 n, however many eigenvalues
// are selected.
template <class T, class Routine>
std::int64_t syevr_impl(Routine routine, syevr_job_t job, syevr_range_t range, uplo_t uplo, std::int64_t n, T* a,
                        std::int64_t lda, T vl, T vu, std::int64_t il, std::int64_t iu, T abstol,
                        std::int64_t& found, T* eigenvalues, T* z, std::int64_t ldz, long* support) {
  auto scope = make_scoped_allocator();
  std::int64_t count = 2 * std::max<std::int64_t>(0, n);
  lapack_int* isuppz = take_int_scratch(scope, count);
  // The routine writes at most the pairs of the eigenvectors it found, and the copy below takes
  // the whole array whatever info says. With n = 4 and two found, entries 4 to 7 would otherwise
  // be indeterminate; here they reach the caller as zeros.
  std::fill(isuppz, isuppz + count, 0);
  lapack_int m = 0;
  // Both il and iu are narrowed even when the range does not select by index.
  lapack_int info = routine(layout, get_syevr_job_char(job), get_syevr_range_char(range), get_uplo_char(uplo),
                            narrow_dimension(n), a, narrow_dimension(lda), vl, vu, narrow_dimension(il),
                            narrow_dimension(iu), abstol, &m, eigenvalues, z, narrow_dimension(ldz), isuppz);
  found = m;
  std::copy(isuppz, isuppz + count, support);
  return info;
}

} // namespace

std::int64_t getrf(std::int64_t m, std::int64_t n, float* a, std::int64_t lda, long* pivots) {
  return getrf_impl(LAPACKE_sgetrf, m, n, a, lda, pivots);
}
std::int64_t getrf(std::int64_t m, std::int64_t n, double* a, std::int64_t lda, long* pivots) {
  return getrf_impl(LAPACKE_dgetrf, m, n, a, lda, pivots);
}

std::int64_t getrs(matrix_operation_t op, std::int64_t n, std::int64_t nrhs, float const* a, std::int64_t lda,
                   long const* pivots, float* b, std::int64_t ldb) {
  return getrs_impl(LAPACKE_sgetrs, op, n, nrhs, a, lda, pivots, b, ldb);
}
std::int64_t getrs(matrix_operation_t op, std::int64_t n, std::int64_t nrhs, double const* a, std::int64_t lda,
                   long const* pivots, double* b, std::int64_t ldb) {
  return getrs_impl(LAPACKE_dgetrs, op, n, nrhs, a, lda, pivots, b, ldb);
}

// No scratch is needed for tau, which has the matrix's own type and min(m, n) entries. LAPACKE
// allocates the routine's floating-point workspace itself.
std::int64_t geqrf(std::int64_t m, std::int64_t n, float* a, std::int64_t lda, float* tau) {
  return LAPACKE_sgeqrf(layout, narrow_dimension(m), narrow_dimension(n), a, narrow_dimension(lda), tau);
}
std::int64_t geqrf(std::int64_t m, std::int64_t n, double* a, std::int64_t lda, double* tau) {
  return LAPACKE_dgeqrf(layout, narrow_dimension(m), narrow_dimension(n), a, narrow_dimension(lda), tau);
}

// Expands the reflectors of geqrf into explicit columns of Q in the same storage, so R must be
// copied out of a beforehand if it is still needed.
std::int64_t orgqr(std::int64_t m, std::int64_t n, std::int64_t k, float* a, std::int64_t lda, float const* tau) {
  return LAPACKE_sorgqr(layout, narrow_dimension(m), narrow_dimension(n), narrow_dimension(k), a,
                        narrow_dimension(lda), tau);
}
std::int64_t orgqr(std::int64_t m, std::int64_t n, std::int64_t k, double* a, std::int64_t lda, double const* tau) {
  return LAPACKE_dorgqr(layout, narrow_dimension(m), narrow_dimension(n), narrow_dimension(k), a,
                        narrow_dimension(lda), tau);
}

// Multiplies c by Q straight from geqrf's reflectors, without forming Q. The reflectors have
// length m when Q is applied from the left and n from the right, and lda must match that.
std::int64_t ormqr(matrix_side_t side, matrix_operation_t op, std::int64_t m, std::int64_t n, std::int64_t k,
                   float const* a, std::int64_t lda, float const* tau, float* c, std::int64_t ldc) {
  return LAPACKE_sormqr(layout, get_matrix_side_char(side), get_matrix_operation_char(op), narrow_dimension(m),
                        narrow_dimension(n), narrow_dimension(k), a, narrow_dimension(lda), tau, c,
                        narrow_dimension(ldc));
}
std::int64_t ormqr(matrix_side_t side, matrix_operation_t op, std::int64_t m, std::int64_t n, std::int64_t k,
                   double const* a, std::int64_t lda, double const* tau, double* c, std::int64_t ldc) {
  return LAPACKE_dormqr(layout, get_matrix_side_char(side), get_matrix_operation_char(op), narrow_dimension(m),
                        narrow_dimension(n), narrow_dimension(k), a, narrow_dimension(lda), tau, c,
                        narrow_dimension(ldc));
}

// The contents of a are destroyed. The right singular vectors come back as rows of vt, already
// transposed, and job decides how much of u and vt is written.
std::int64_t gesdd(gesdd_job_t job, std::int64_t m, std::int64_t n, float* a, std::int64_t lda, float* s, float* u,
                   std::int64_t ldu, float* vt, std::int64_t ldvt) {
  return LAPACKE_sgesdd(layout, get_gesdd_job_char(job), narrow_dimension(m), narrow_dimension(n), a,
                        narrow_dimension(lda), s, u, narrow_dimension(ldu), vt, narrow_dimension(ldvt));
}
std::int64_t gesdd(gesdd_job_t job, std::int64_t m, std::int64_t n, double* a, std::int64_t lda, double* s,
                   double* u, std::int64_t ldu, double* vt, std::int64_t ldvt) {
  return LAPACKE_dgesdd(layout, get_gesdd_job_char(job), narrow_dimension(m), narrow_dimension(n), a,
                        narrow_dimension(lda), s, u, narrow_dimension(ldu), vt, narrow_dimension(ldvt));
}

std::int64_t gelsd(std::int64_t m, std::int64_t n, std::int64_t nrhs, float* a, std::int64_t lda, float* b,
                   std::int64_t ldb, float* s, float rcond, std::int64_t& rank) {
  return gelsd_impl(LAPACKE_sgelsd, m, n, nrhs, a, lda, b, ldb, s, rcond, rank);
}
std::int64_t gelsd(std::int64_t m, std::int64_t n, std::int64_t nrhs, double* a, std::int64_t lda, double* b,
                   std::int64_t ldb, double* s, double rcond, std::int64_t& rank) {
  return gelsd_impl(LAPACKE_dgelsd, m, n, nrhs, a, lda, b, ldb, s, rcond, rank);
}

// Reads and writes only the uplo triangle. A positive info i says the leading block of order i is
// not positive definite and the factorization stopped there.
std::int64_t potrf(uplo_t uplo, std::int64_t n, float* a, std::int64_t lda) {
  return LAPACKE_spotrf(layout, get_uplo_char(uplo), narrow_dimension(n), a, narrow_dimension(lda));
}
std::int64_t potrf(uplo_t uplo, std::int64_t n, double* a, std::int64_t lda) {
  return LAPACKE_dpotrf(layout, get_uplo_char(uplo), narrow_dimension(n), a, narrow_dimension(lda));
}
// Expects potrf's factor, not the original matrix, under the same uplo, and replaces that one
// triangle with the inverse's; the other is not filled in.
std::int64_t potri(uplo_t uplo, std::int64_t n, float* a, std::int64_t lda) {
  return LAPACKE_spotri(layout, get_uplo_char(uplo), narrow_dimension(n), a, narrow_dimension(lda));
}
std::int64_t potri(uplo_t uplo, std::int64_t n, double* a, std::int64_t lda) {
  return LAPACKE_dpotri(layout, get_uplo_char(uplo), narrow_dimension(n), a, narrow_dimension(lda));
}

// Packed storage keeps one triangle column after column, so there is no leading dimension: n = 4
// takes 4 * 5 / 2 = 10 entries.
std::int64_t pptrf(uplo_t uplo, std::int64_t n, float* packed_a) {
  return LAPACKE_spptrf(layout, get_uplo_char(uplo), narrow_dimension(n), packed_a);
}
std::int64_t pptrf(uplo_t uplo, std::int64_t n, double* packed_a) {
  return LAPACKE_dpptrf(layout, get_uplo_char(uplo), narrow_dimension(n), packed_a);
}
std::int64_t pptri(uplo_t uplo, std::int64_t n, float* packed_a) {
  return LAPACKE_spptri(layout, get_uplo_char(uplo), narrow_dimension(n), packed_a);
}
std::int64_t pptri(uplo_t uplo, std::int64_t n, double* packed_a) {
  return LAPACKE_dpptri(layout, get_uplo_char(uplo), narrow_dimension(n), packed_a);
}

// Here b is the Cholesky factor from potrf under the same uplo, not the matrix itself. The type is
// a selector from 1 to 3 rather than a size, and is cast without narrow_dimension.
std::int64_t sygst(std::int64_t type, uplo_t uplo, std::int64_t n, float* a, std::int64_t lda, float const* b,
                   std::int64_t ldb) {
  return LAPACKE_ssygst(layout, static_cast<lapack_int>(type), get_uplo_char(uplo), narrow_dimension(n), a,
                        narrow_dimension(lda), b, narrow_dimension(ldb));
}
std::int64_t sygst(std::int64_t type, uplo_t uplo, std::int64_t n, double* a, std::int64_t lda, double const* b,
                   std::int64_t ldb) {
  return LAPACKE_dsygst(layout, static_cast<lapack_int>(type), get_uplo_char(uplo), narrow_dimension(n), a,
                        narrow_dimension(lda), b, narrow_dimension(ldb));
}

// A zero fill panics while the arguments are built, before LAPACK is reached. With a unit fill the
// stored diagonal is not read; otherwise an exact zero on it gives a positive info and no inverse.
std::int64_t trtri(uplo_t uplo, matrix_diagonal_fill_t fill, std::int64_t n, float* a, std::int64_t lda) {
  return LAPACKE_strtri(layout, get_uplo_char(uplo), get_unity_diagonal_fill_char(fill), narrow_dimension(n), a,
                        narrow_dimension(lda));
}
std::int64_t trtri(uplo_t uplo, matrix_diagonal_fill_t fill, std::int64_t n, double* a, std::int64_t lda) {
  return LAPACKE_dtrtri(layout, get_uplo_char(uplo), get_unity_diagonal_fill_char(fill), narrow_dimension(n), a,
                        narrow_dimension(lda));
}
std::int64_t tptri(uplo_t uplo, matrix_diagonal_fill_t fill, std::int64_t n, float* packed_a) {
  return LAPACKE_stptri(layout, get_uplo_char(uplo), get_unity_diagonal_fill_char(fill), narrow_dimension(n),
                        packed_a);
}
std::int64_t tptri(uplo_t uplo, matrix_diagonal_fill_t fill, std::int64_t n, double* packed_a) {
  return LAPACKE_dtptri(layout, get_uplo_char(uplo), get_unity_diagonal_fill_char(fill), narrow_dimension(n),
                        packed_a);
}

// Overwrites the nrhs columns of b with the solutions. A zero on a stored diagonal is detected
// first, giving a positive info with b unsolved.
std::int64_t tptrs(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, std::int64_t nrhs,
                   float const* packed_a, float* b, std::int64_t ldb) {
  return LAPACKE_stptrs(layout, get_uplo_char(uplo), get_matrix_operation_char(op), get_unity_diagonal_fill_char(fill),
                        narrow_dimension(n), narrow_dimension(nrhs), packed_a, b, narrow_dimension(ldb));
}
std::int64_t tptrs(uplo_t uplo, matrix_operation_t op, matrix_diagonal_fill_t fill, std::int64_t n, std::int64_t nrhs,
                   double const* packed_a, double* b, std::int64_t ldb) {
  return LAPACKE_dtptrs(layout, get_uplo_char(uplo), get_matrix_operation_char(op), get_unity_diagonal_fill_char(fill),
                        narrow_dimension(n), narrow_dimension(nrhs), packed_a, b, narrow_dimension(ldb));
}

// Destroys the uplo triangle of a. When eigenvalues are selected by value, found is not known
// beforehand, so z needs room for up to n columns if vectors are wanted.
std::int64_t syevr(syevr_job_t job, syevr_range_t range, uplo_t uplo, std::int64_t n, float* a, std::int64_t lda,
                   float vl, float vu, std::int64_t il, std::int64_t iu, float abstol, std::int64_t& found,
                   float* eigenvalues, float* z, std::int64_t ldz, long* support) {
  return syevr_impl(LAPACKE_ssyevr, job, range, uplo, n, a, lda, vl, vu, il, iu, abstol, found, eigenvalues, z, ldz,
                    support);
}
std::int64_t syevr(syevr_job_t job, syevr_range_t range, uplo_t uplo, std::int64_t n, double* a, std::int64_t lda,
                   double vl, double vu, std::int64_t il, std::int64_t iu, double abstol, std::int64_t& found,
                   double* eigenvalues, double* z, std::int64_t ldz, long* support) {
  return syevr_impl(LAPACKE_dsyevr, job, range, uplo, n, a, lda, vl, vu, il, iu, abstol, found, eigenvalues, z, ldz,
                    support);
}

} // namespace telka::mbklpk
