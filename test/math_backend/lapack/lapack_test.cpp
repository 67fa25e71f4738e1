/*
 * Runs the LAPACK wrappers on matrices small enough to check by hand, stored column by column.
 * Results are compared with known numbers or multiplied back into the input, which avoids
 * depending on signs the library may choose freely. Factorizations overwrite their argument, so
 * tests that need the input again work on a copy. Later calls take the factors, pivots or tau left
 * by earlier ones, which fixes the order within a test. A return of 0 means success, a positive
 * value names the one-based position where the factorization broke down, and a negative one an
 * illegal argument.
 */
#include "math_backend/lapack/lapack.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lapacke.h>

#include "base/system/panic.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/lapack/diagonal_fill_utility.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::mbklpk {
namespace {

using testkit::column_major;
using op = matrix_operation_t;
using fill = matrix_diagonal_fill_t;

// The casts pass raw numbers instead of named values and pin the letter chosen for them: 3 gives
// 'U' as a triangle and 4 gives 'V' as a job.
TEST(lapack_enumeration, characters) {
  EXPECT_EQ(get_uplo_char(uplo_t::upper), 'U');
  EXPECT_EQ(get_uplo_char(uplo_t::lower), 'L');
  EXPECT_EQ(get_uplo_char(static_cast<uplo_t>(3)), 'U');
  EXPECT_EQ(get_matrix_operation_char(op::none), 'N');
  EXPECT_EQ(get_matrix_operation_char(op::transpose), 'T');
  EXPECT_EQ(get_matrix_operation_char(op::conjugate_transpose), 'C');
  EXPECT_EQ(get_matrix_side_char(matrix_side_t::left), 'L');
  EXPECT_EQ(get_matrix_side_char(matrix_side_t::right), 'R');
  EXPECT_EQ(get_unity_diagonal_fill_char(fill::stored), 'N');
  EXPECT_EQ(get_unity_diagonal_fill_char(fill::unit), 'U');
  EXPECT_EQ(get_gesdd_job_char(gesdd_job_t::all), 'A');
  EXPECT_EQ(get_gesdd_job_char(gesdd_job_t::some), 'S');
  EXPECT_EQ(get_gesdd_job_char(gesdd_job_t::overwrite), 'O');
  EXPECT_EQ(get_gesdd_job_char(gesdd_job_t::none), 'N');
  EXPECT_EQ(get_syevr_job_char(syevr_job_t::values), 'N');
  EXPECT_EQ(get_syevr_job_char(static_cast<syevr_job_t>(4)), 'V');
  EXPECT_EQ(get_syevr_range_char(syevr_range_t::all), 'A');
  EXPECT_EQ(get_syevr_range_char(syevr_range_t::value_interval), 'V');
  EXPECT_EQ(get_syevr_range_char(syevr_range_t::index_interval), 'I');
}

TEST(lapack_enumeration, zero_diagonal_is_not_supported) {
  bassy::panic_recovery_scope scope;
  // Capture has to start before the panic, because the printed text is compared in full below.
  // That text includes the source position, so moving the panic inside the utility changes the
  // expected string.
  testing::internal::CaptureStderr();
  std::vector<double> a{1.0};
  try {
    trtri(uplo_t::lower, fill::zero, 1, a.data(), 1);
    ADD_FAILURE() << "no panic";
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "not supported");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "src/math_backend/lapack/diagonal_fill_utility:18 panic: not supported\n");
}

// The flag is global to the process and nothing in this test sets it, so the zero must already be
// in place when the test runs.
TEST(lapack, nan_scan_is_switched_off_before_main) { EXPECT_EQ(LAPACKE_get_nancheck(), 0); }

TEST(lapack, lu_factors_and_solves) {
  // The zero in the top-left corner forces a row exchange: the largest entry of the first column
  // is the 2 in row 3.
  auto a = column_major({{0, 2, 1}, {1, 1, 1}, {2, 1, 3}});
  auto factors = a;
  // Pivots are one-based row numbers, so an entry still at -1 was never written and fails the
  // range check.
  std::vector<long> pivots(3, -1);
  ASSERT_EQ(getrf(3, 3, factors.data(), 3, pivots.data()), 0);
  for (long p : pivots) {
    EXPECT_GE(p, 1);
    EXPECT_LE(p, 3);
  }
  // A x = b and A^T x = b against the products.
  std::vector<double> x{1, 2, 3}, b(3), bt(3);
  // The products use the untouched copy of A: b becomes (7, 6, 13) and bt becomes (8, 7, 12).
  mbkbls::gemv(op::none, 3, 3, 1.0, a.data(), 3, x.data(), 1, 0.0, b.data(), 1);
  mbkbls::gemv(op::transpose, 3, 3, 1.0, a.data(), 3, x.data(), 1, 0.0, bt.data(), 1);
  // The solution replaces the right-hand side. One set of factors and pivots serves both the plain
  // and the transposed solve.
  ASSERT_EQ(getrs(op::none, 3, 1, factors.data(), 3, pivots.data(), b.data(), 3), 0);
  ASSERT_EQ(getrs(op::transpose, 3, 1, factors.data(), 3, pivots.data(), bt.data(), 3), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(b[i], x[i], 1e-14);
    EXPECT_NEAR(bt[i], x[i], 1e-14);
  }
}

TEST(lapack, exactly_singular_lu_reports_the_zero_pivot) {
  // Elimination swaps the rows and leaves 2 - 0.5 * 4 = 0 as the second pivot, hence the result 2.
  // The numbers are exact in binary, so the zero is exact too.
  auto a = column_major({{1, 2}, {2, 4}});
  std::vector<long> pivots(2);
  EXPECT_EQ(getrf(2, 2, a.data(), 2, pivots.data()), 2);
}

TEST(lapack, qr_reflectors_rebuild_the_matrix) {
  auto a = column_major({{1, 2}, {3, 4}, {5, 6}});
  auto qr = a;
  std::vector<double> tau(2);
  ASSERT_EQ(geqrf(3, 2, qr.data(), 3, tau.data()), 0);
  // Q R = A by applying Q to R padded with a zero row.
  std::vector<double> r{qr[0], 0, 0, qr[3], qr[4], 0};
  // geqrf leaves R on and above the diagonal, at 0, 3 and 4, and the reflector vectors below it,
  // at 1, 2 and 5. That is why r has zeros in those places. The call overwrites r with Q R.
  ASSERT_EQ(ormqr(matrix_side_t::left, op::none, 3, 2, 2, qr.data(), 3, tau.data(), r.data(), 3), 0);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(r[i], a[i], 1e-14);
  // Explicit Q has orthonormal columns.
  auto q = qr;
  // orgqr replaces the reflectors with the columns of Q, and it needs the tau that geqrf produced.
  ASSERT_EQ(orgqr(3, 2, 2, q.data(), 3, tau.data()), 0);
  std::vector<double> qtq(4);
  mbkbls::gemm(op::transpose, op::none, 2, 2, 3, 1.0, q.data(), 3, q.data(), 3, 0.0, qtq.data(), 2);
  EXPECT_NEAR(qtq[0], 1, 1e-15);
  EXPECT_NEAR(qtq[1], 0, 1e-15);
  EXPECT_NEAR(qtq[3], 1, 1e-15);
}

TEST(lapack, singular_value_decomposition_rebuilds_the_matrix) {
  // A A^T is [[11, 1], [1, 11]], whose eigenvalues 12 and 10 are the squares of the singular
  // values.
  auto a = column_major({{3, 1, 1}, {-1, 3, 1}});
  auto work = a;
  std::vector<double> s(2), u(4), vt(9);
  // The job "all" asks for the full 2 x 2 U and 3 x 3 V^T, so vt needs nine entries although only
  // its first two rows meet a singular value.
  ASSERT_EQ(gesdd(gesdd_job_t::all, 2, 3, work.data(), 2, s.data(), u.data(), 2, vt.data(), 3), 0);
  // numpy.linalg.svd gives the singular values sqrt(12) and sqrt(10).
  EXPECT_NEAR(s[0], std::sqrt(12.0), 1e-14);
  EXPECT_NEAR(s[1], std::sqrt(10.0), 1e-14);
  // Singular vectors are unique only up to sign, so the product U S V^T is compared rather than
  // the vectors.
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) {
      double v = 0;
      for (int l = 0; l < 2; ++l) v += u[i + 2 * l] * s[l] * vt[l + 3 * j];
      EXPECT_NEAR(v, a[i + 2 * j], 1e-14);
    }
  }
}

TEST(lapack, singular_value_decomposition_of_nan_fails_quickly) {
  auto a = column_major({{1, std::nan("")}, {2, 3}});
  std::vector<double> s(2), u(4), vt(4);
  auto start = std::chrono::steady_clock::now();
  // Which nonzero code comes back is left open; the time limit catches an iteration that does not
  // stop on NaN.
  EXPECT_NE(gesdd(gesdd_job_t::all, 2, 2, a.data(), 2, s.data(), u.data(), 2, vt.data(), 2), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(lapack, least_squares_reports_the_rank) {
  // x1 + x2 = 2 has the minimum-norm solution (1, 1).
  std::vector<double> a{1, 1}, b{2, 0}, s(1);
  std::int64_t rank = -1;
  // The solution has two entries while the system has one row, so b is sized for the longer of the
  // two and its second entry is only room for output. 1e-12 is the relative cutoff below which a
  // singular value does not count towards the rank.
  ASSERT_EQ(gelsd(1, 2, 1, a.data(), 1, b.data(), 2, s.data(), 1e-12, rank), 0);
  EXPECT_EQ(rank, 1);
  EXPECT_NEAR(b[0], 1, 1e-15);
  EXPECT_NEAR(b[1], 1, 1e-15);
}

TEST(lapack, cholesky_full_and_packed) {
  // The 99 lands at a[2], above the diagonal, where a lower factorization must not look. By hand:
  // sqrt(4) = 2, 2 / 2 = 1, sqrt(3 - 1) = sqrt(2).
  auto a = column_major({{4, 99}, {2, 3}});
  ASSERT_EQ(potrf(uplo_t::lower, 2, a.data(), 2), 0);
  EXPECT_DOUBLE_EQ(a[0], 2);
  EXPECT_DOUBLE_EQ(a[1], 1);
  EXPECT_DOUBLE_EQ(a[3], std::sqrt(2.0));
  EXPECT_EQ(a[2], 99); // upper triangle untouched
  // potri expects the Cholesky factor, not the matrix, so it must follow potrf on the same buffer.
  ASSERT_EQ(potri(uplo_t::lower, 2, a.data(), 2), 0);
  // inverse of [[4, 2], [2, 3]] is [[3, -2], [-2, 4]] / 8
  EXPECT_NEAR(a[0], 0.375, 1e-15);
  EXPECT_NEAR(a[1], -0.25, 1e-15);
  EXPECT_NEAR(a[3], 0.5, 1e-15);

  // Packed storage keeps the lower triangle column after column without gaps, so p[2] corresponds
  // to a[3].
  std::vector<double> p{4, 2, 3};
  ASSERT_EQ(pptrf(uplo_t::lower, 2, p.data()), 0);
  EXPECT_DOUBLE_EQ(p[2], std::sqrt(2.0));
  ASSERT_EQ(pptri(uplo_t::lower, 2, p.data()), 0);
  EXPECT_NEAR(p[0], 0.375, 1e-15);
  EXPECT_NEAR(p[1], -0.25, 1e-15);
  EXPECT_NEAR(p[2], 0.5, 1e-15);

  // This is [[1, 2], [2, 1]]: the second pivot would be 1 - 2 * 2 = -3, so the factorization stops
  // at order 2.
  std::vector<double> indefinite{1, 2, 1};
  EXPECT_EQ(pptrf(uplo_t::lower, 2, indefinite.data()), 2);
}

TEST(lapack, triangular_inverses_and_packed_solve) {
  // The off-diagonal entry of the inverse is -1 / (2 * 4) = -0.125.
  auto l = column_major({{2, 0}, {1, 4}});
  ASSERT_EQ(trtri(uplo_t::lower, fill::stored, 2, l.data(), 2), 0);
  EXPECT_DOUBLE_EQ(l[0], 0.5);
  EXPECT_DOUBLE_EQ(l[1], -0.125);
  EXPECT_DOUBLE_EQ(l[3], 0.25);

  std::vector<double> p{2, 1, 4};
  ASSERT_EQ(tptri(uplo_t::lower, fill::stored, 2, p.data()), 0);
  EXPECT_DOUBLE_EQ(p[1], -0.125);

  // Forward substitution: 2 x1 = 2 gives 1, then 1 + 4 x2 = 9 gives 2.
  std::vector<double> packed{2, 1, 4}, b{2, 9};
  ASSERT_EQ(tptrs(uplo_t::lower, op::none, fill::stored, 2, 1, packed.data(), b.data(), 2), 0);
  EXPECT_DOUBLE_EQ(b[0], 1);
  EXPECT_DOUBLE_EQ(b[1], 2);
  // Transposed, the solve runs backwards: 4 x2 = 8 gives 2, then 2 x1 + 2 = 4 gives 1. The packed
  // matrix is only read, so it is used again.
  b = {4, 8};
  ASSERT_EQ(tptrs(uplo_t::lower, op::transpose, fill::stored, 2, 1, packed.data(), b.data(), 2), 0);
  EXPECT_DOUBLE_EQ(b[1], 2);
  EXPECT_DOUBLE_EQ(b[0], 1);

  // A zero on the diagonal has no inverse; the result is its one-based position, here 1.
  std::vector<double> singular{0, 1, 4};
  EXPECT_EQ(tptri(uplo_t::lower, fill::stored, 2, singular.data()), 1);
}

// Lower triangles in, lower triangles out: type 1 undoes B X B^T, type 2
// forms B^T A B; the upper triangle of A is neither read nor written.
TEST(lapack, two_sided_triangular_products) {
  double b[9] = {2, 1, -1, 0, 3, 0.5, 0, 0, 1.5};  // lower, column-major
  double a[9] = {4, 1, -2, 0, 5, 0.5, 0, 0, 3};    // lower triangle of A
  // Reads a symmetric matrix from its lower triangle: (0, 2) is fetched from (2, 0). The next
  // helper instead returns zero above the diagonal, since B is triangular.
  auto full = [](double const* lower, long i, long j) { return i >= j ? lower[i + 3 * j] : lower[j + 3 * i]; };
  auto bij = [&](long i, long j) { return i >= j ? b[i + 3 * j] : 0.0; };
  for (long type : {1L, 2L}) {
    std::vector<double> x(a, a + 9);
    for (long j = 1; j < 3; ++j)
      for (long i = 0; i < j; ++i) x[i + 3 * j] = 77;  // upper triangle: must stay
    // b is the triangular factor B itself, not the product B B^T.
    ASSERT_EQ(sygst(type, uplo_t::lower, 3, x.data(), 3, b, 3), 0);
    for (long j = 0; j < 3; ++j) {
      for (long i = j; i < 3; ++i) {
        // type 1: (B X B^T)(i, j) = A(i, j); type 2: X(i, j) = (B^T A B)(i, j).
        double s = 0.0;
        for (long k = 0; k < 3; ++k)
          for (long l = 0; l < 3; ++l)
            s += type == 1 ? bij(i, k) * full(x.data(), k, l) * bij(j, l) : bij(k, i) * full(a, k, l) * bij(l, j);
        EXPECT_NEAR(s, type == 1 ? full(a, i, j) : x[i + 3 * j], 1e-13) << type << ": " << i << "," << j;
      }
      for (long i = 0; i < j; ++i) EXPECT_EQ(x[i + 3 * j], 77);
    }
  }
  float bf[1] = {2}, af[1] = {8};
  // For order one, type 1 is a division by B squared: 8 / (2 * 2) = 2.
  ASSERT_EQ(sygst(1, uplo_t::lower, 1, af, 1, bf, 1), 0);
  EXPECT_FLOAT_EQ(af[0], 2);
}

TEST(lapack, symmetric_eigenpairs) {
  // The 1e300 sits in the upper triangle; reading it would throw the eigenvalues far from 1 and 3.
  auto a = column_major({{2, 1e300}, {1, 2}});
  std::vector<double> w(2), z(4);
  std::vector<long> support(4, -5);
  std::int64_t found = -1;
  // With the range "all", the interval bounds and index limits (the zeros) are not used. The
  // negative tolerance leaves the accuracy to the library. The support array holds two entries per
  // eigenvector, four in all.
  ASSERT_EQ(syevr(syevr_job_t::values_and_vectors, syevr_range_t::all, uplo_t::lower, 2, a.data(), 2, 0.0, 0.0, 0, 0,
                  -1.0, found, w.data(), z.data(), 2, support.data()),
            0);
  EXPECT_EQ(found, 2);
  EXPECT_NEAR(w[0], 1, 1e-15);
  EXPECT_NEAR(w[1], 3, 1e-15);
  // An eigenvector may come back with either sign, so only the magnitude is compared.
  EXPECT_NEAR(std::abs(z[0]), std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(z[0] * z[2] + z[1] * z[3], 0, 1e-15);
  for (long s : support) EXPECT_NE(s, -5);
}

TEST(lapack, single_precision_routines) {
  std::vector<float> a{4, 2, 2, 3};
  ASSERT_EQ(potrf(uplo_t::lower, 2, a.data(), 2), 0);
  EXPECT_FLOAT_EQ(a[3], std::sqrt(2.0f));
  // The zero in the corner forces an exchange with row 2, which the first pivot must report.
  std::vector<float> m{0, 1, 1, 0};
  std::vector<long> pivots(2);
  ASSERT_EQ(getrf(2, 2, m.data(), 2, pivots.data()), 0);
  EXPECT_EQ(pivots[0], 2);
}

// Invalid arguments: the libraries' reports go to standard error, the call
// returns the negative info, standard output stays empty.
TEST(lapack, invalid_arguments_are_reported_on_standard_error) {
  std::vector<double> a(4, 1.0);
  std::vector<long> pivots(2);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A leading dimension of 1 is too small for two rows; it is the fourth argument, as the message
  // says.
  std::int64_t small_lda = getrf(2, 2, a.data(), 1, pivots.data());
  std::int64_t negative_order = getrf(-1, 2, a.data(), 2, pivots.data());
  // The interface layer's own hook, reached through an invalid layout.
  std::vector<lapack_int> ipiv(2);
  // 999 is neither row-major nor column-major. The layout is the first argument of the interface
  // call, hence -1.
  lapack_int interface_info = LAPACKE_dgetrf(999, 2, 2, a.data(), 2, ipiv.data());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_LT(small_lda, 0);
  EXPECT_LT(negative_order, 0);
  EXPECT_EQ(interface_info, -1);
  EXPECT_EQ(err,
            "math library: parameter 4 of DGETRF has an illegal value\n"
            "math library: parameter 1 of DGETRF has an illegal value\n"
            "math library: parameter 1 of LAPACKE_dgetrf has an illegal value\n");
}

} // namespace
} // namespace telka::mbklpk
