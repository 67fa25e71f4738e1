/*
 * Tests the inverses of triangular and Cholesky-factored matrices and the triangular, Cholesky, LU
 * and least squares solves. Random inputs are checked by multiplying the result back against an
 * untouched copy, and small ones against values worked out by hand. The triangle that a routine
 * must ignore is usually filled with NaN, so the checks themselves also have to keep to the stored
 * triangle. Failures that depend on the data, such as a zero on the diagonal or a non-finite
 * entry, give a result that tests false, while a wrong shape for the in-place least squares solve
 * is a panic.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "linear_algebra/inverse.hpp"
#include "linear_algebra/solve.hpp"
#include "testing/dense_matrices.hpp"

namespace telka {
namespace {

using testkit::matrix_of;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Gives a lower triangular matrix whose diagonal is at least 2, so that no division in a solve or
// inverse comes near zero.
n_array<double, 2> random_lower(long n, unsigned seed) {
  auto l = testkit::random_owner(n, n, seed);
  for (long j = 0; j < n; ++j) {
    l(j, j) = 2.0 + std::fabs(l(j, j));
    for (long i = 0; i < j; ++i) l(i, j) = nan; // the ignored triangle
  }
  return l;
}

// Packs the lower triangle column by column, so [[2, .], [1, 1]] becomes {2, 1, 1}. The upper
// triangle is skipped and may hold NaN.
n_array<double, 1> packed_lower_of(n_array<double, 2> const& l) {
  long n = l.rows();
  n_array<double, 1> p(lint::packed_size(n));
  for (long j = 0, k = 0; j < n; ++j)
    for (long i = j; i < n; ++i) p(k++) = l(i, j);
  return p;
}

// Gives 0 above the diagonal, so that a check can run over full rows and columns without touching
// the NaN stored there.
double lower_entry(n_array<double, 2> const& l, long i, long j) { return i >= j ? l(i, j) : 0.0; }

TEST(inverse, triangular_inverse_times_factor_is_identity) {
  long n = 5;
  auto l = random_lower(n, 3);
  auto inverse = l;
  // The inverse replaces the factor in its own storage, and l stays as the factor to multiply
  // with.
  auto result = lini::compute_inplace_inverse(inverse.as<linb::lower_triangular_structure>());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->data(), inverse.data());
  for (long i = 0; i < n; ++i) {
    for (long j = 0; j < n; ++j) {
      double s = 0;
      for (long k = 0; k < n; ++k) s += lower_entry(l, i, k) * lower_entry(inverse, k, j);
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
    }
  }
  // Packed from l and not from inverse, which holds the inverted matrix by now. The packed routine
  // must then agree with the full one entry by entry.
  auto packed = packed_lower_of(l);
  auto packed_result = lini::compute_inplace_inverse(lind::packed_lower_triangular_view<double>(packed.data(), n));
  ASSERT_TRUE(packed_result);
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) EXPECT_NEAR((*packed_result)(i, j), inverse(i, j), 1e-14);
}

TEST(inverse, zero_on_the_diagonal_gives_no_inverse) {
  // The second diagonal entry is 0, so the matrix is singular. The packed array {1, 3, 0} below is
  // the same matrix.
  auto l = matrix_of({{1, 0}, {3, 0}});
  EXPECT_FALSE(lini::compute_inplace_inverse(l.as<linb::lower_triangular_structure>()));
  n_array<double, 1> packed{1, 3, 0};
  EXPECT_FALSE(lini::compute_inplace_inverse(lind::packed_lower_triangular_view<double>(packed.data(), 2)));
}

TEST(inverse, cholesky_inverse_times_matrix_is_identity) {
  long n = 4;
  auto a = testkit::random_positive_definite(n, 9);
  auto f = a;
  auto l = lind::compute_inplace_cholesky_decomposition(f.as<linb::symmetric_structure>());
  ASSERT_TRUE(l);
  // This copy must be taken before the next call, which overwrites the factor in f with the
  // inverse; l is a view of that same storage.
  auto packed = packed_lower_of(f);
  auto inverse = lini::compute_inplace_cholesky_inverse(*l);
  auto packed_inverse =
      lini::compute_inplace_cholesky_inverse(lind::packed_lower_triangular_view<double>(packed.data(), n));
  for (long i = 0; i < n; ++i) {
    for (long j = 0; j < n; ++j) {
      double s = 0, sp = 0;
      // Both results are read above the diagonal as well, so their views must return the mirrored
      // entry there for the product to give the identity.
      for (long k = 0; k < n; ++k) {
        s += inverse(i, k) * a(k, j);
        sp += packed_inverse(i, k) * a(k, j);
      }
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13);
      EXPECT_NEAR(sp, i == j ? 1.0 : 0.0, 1e-13);
    }
  }
}

TEST(inverse, diagonal_of_the_cholesky_inverse) {
  // L = [[2, 0], [1, 1]]: (L L^T)^-1 = [[0.5, -0.5], [-0.5, 1]].
  auto l = matrix_of({{2, nan}, {1, 1}});
  n_array<double, 1> d(2);
  // With L^-1 = [[0.5, 0], [-0.5, 1]], each diagonal entry is the sum of squares of a column: 0.25
  // + 0.25 = 0.5 and 1. The NaN above the diagonal must not be read.
  lini::compute_inplace_cholesky_diagonal_inverse(d, l.as<linb::lower_triangular_structure>());
  EXPECT_DOUBLE_EQ(d(0), 0.5);
  EXPECT_DOUBLE_EQ(d(1), 1.0);
  n_array<double, 1> packed{2, 1, 1};
  n_array<double, 1> dp(2);
  lini::compute_inplace_cholesky_diagonal_inverse(dp, lind::packed_lower_triangular_view<double const>(packed.data(),
                                                                                                       2));
  EXPECT_DOUBLE_EQ(dp(0), 0.5);
  EXPECT_DOUBLE_EQ(dp(1), 1.0);

  // A strided output against the full inverse of a random factor.
  long n = 6;
  auto a = testkit::random_positive_definite(n, 2);
  auto f = a;
  auto factor = lind::compute_inplace_cholesky_decomposition(f.as<linb::symmetric_structure>());
  ASSERT_TRUE(factor);
  // The output view takes every second of the 12 entries. Those between keep the marker -1, which
  // shows that the stride is respected.
  n_array<double, 1> storage(shape<1>{2 * n}, -1.0);
  n_array_subview<double, 1> every_second(storage.data(), n, 2);
  lini::compute_inplace_cholesky_diagonal_inverse(every_second, *factor);
  // The full inverse overwrites its input, so it gets a copy. As the copy is made after the
  // diagonal call, that call must have left the factor in f intact.
  auto g = f;
  auto inverse = lini::compute_inplace_cholesky_inverse(g.as<linb::lower_triangular_structure>());
  for (long i = 0; i < n; ++i) {
    EXPECT_NEAR(every_second(i), inverse(i, i), 1e-14);
    EXPECT_EQ(storage(2 * i + 1), -1.0);
  }
}

TEST(solve, packed_triangular_solves_and_their_transposes) {
  long n = 4;
  auto l = random_lower(n, 7);
  auto packed = packed_lower_of(l);
  lint::p_matrix_view<double, linb::lower_triangular_structure> pl(packed.data(), n);
  n_array<double, 1> b{1, -2, 3, 0.5};
  auto x = b;
  // Forward substitution for L x = b, in place. Row i of the check sums j <= i, the stored part of
  // the row.
  lins::inplace_left_solve(x, pl);
  for (long i = 0; i < n; ++i) {
    double s = 0;
    for (long j = 0; j <= i; ++j) s += l(i, j) * x(j);
    EXPECT_NEAR(s, b(i), 1e-14);
  }
  auto y = b;
  // The transposed view solves L^T y = b with the same packed array, so the check sums down column
  // i from the diagonal.
  lins::inplace_left_solve(y, lint::transpose(pl));
  for (long i = 0; i < n; ++i) {
    double s = 0;
    for (long j = i; j < n; ++j) s += l(j, i) * y(j);
    EXPECT_NEAR(s, b(i), 1e-14);
  }
}

TEST(solve, triangular_solves_with_several_right_hand_sides) {
  long n = 5, k = 3;
  auto l = random_lower(n, 11);
  auto b = testkit::random_owner(n, k, 12);
  auto lower = l.as<linb::lower_triangular_structure>();

  auto x = b;
  // Solves L X = 2 B, with the scale applied to the right-hand side. A forgotten or doubly applied
  // factor would show in the comparison with 2 b(i, j).
  lins::inplace_left_solve(lower, 2.0, x);
  // The inner sum is cut to i + 1 terms, so that the check does not read the NaN above the
  // diagonal.
  for (long j = 0; j < k; ++j)
    for (long i = 0; i < n; ++i)
      EXPECT_NEAR(testkit::product_element(lower, false, x, false, i + 1, i, j), 2.0 * b(i, j), 1e-13);

  auto xt = b;
  lins::inplace_left_solve(linb::transpose(lower), -1.0, xt);
  for (long j = 0; j < k; ++j) {
    for (long i = 0; i < n; ++i) {
      double s = 0;
      for (long r = i; r < n; ++r) s += l(r, i) * xt(r, j);
      EXPECT_NEAR(s, -b(i, j), 1e-13);
    }
  }

  // U^T X = alpha B with a stored upper-triangular U = L^T.
  n_array<double, 2> u(shape<2>{n, n}, nan);
  // The lower triangle of u stays NaN, so a solve that read the wrong half would fail.
  for (long j = 0; j < n; ++j)
    for (long i = 0; i <= j; ++i) u(i, j) = l(j, i);
  n_array<double, 2> xu(shape<2>{n, k});
  // This form writes to a separate output and leaves b alone. As U^T = L, it solves L X = 0.5 B,
  // while x above solved L X = 2 B, so the result must be a quarter of x.
  lins::inplace_left_solve(linb::transpose(u.as<linb::upper_triangular_structure>()), 0.5, b, xu);
  for (long j = 0; j < k; ++j)
    for (long i = 0; i < n; ++i) EXPECT_NEAR(xu(i, j), 0.5 * x(i, j) / 2.0, 1e-13);
}

TEST(solve, cholesky_solve_inverts_the_factored_matrix) {
  long n = 5, k = 2;
  auto l = random_lower(n, 13);
  auto b = testkit::random_owner(n, k, 14);
  auto x = b;
  // Runs both substitutions, first with L and then with L^T, and leaves the solution in x. The
  // factor is needed again for the check and must not change.
  lins::inplace_cholesky_solve(l.as<linb::lower_triangular_structure>(), x);
  // (L L^T) X = B.
  for (long j = 0; j < k; ++j) {
    for (long i = 0; i < n; ++i) {
      double s = 0;
      for (long r = 0; r < n; ++r) {
        double a = 0;
        // Entry (i, r) of L L^T is rebuilt from the stored triangle. Beyond min(i, r) one of the
        // two entries is a structural zero, stored as NaN here.
        for (long t = 0; t <= std::min(i, r); ++t) a += l(i, t) * l(r, t);
        s += a * x(r, j);
      }
      EXPECT_NEAR(s, b(i, j), 1e-12);
    }
  }
  // No right-hand sides: nothing to solve.
  n_array<double, 2> none(shape<2>{n, 0});
  EXPECT_EQ(lins::inplace_cholesky_solve(l.as<linb::lower_triangular_structure>(), none).columns(), 0);
}

// A factor with power-of-two diagonal and small integer entries and an
// integer solution: every quotient, product and partial sum of both
// substitutions is an integer far below 2^53, so the plain solve must
// return the solution exactly, whatever the order of its operations. The
// factor sits in a larger array (leading dimension 6) whose other entries
// are NaN, which the solve must not read.
TEST(solve, plain_cholesky_solve_is_exact_on_an_integer_system) {
  constexpr long n = 4, ld = 6;
  double const lower[n][n] = {{2, 0, 0, 0}, {-1, 4, 0, 0}, {3, 2, 1, 0}, {1, -2, 5, 8}};
  double const solution[n] = {3, -1, 2, 5};
  n_array<double, 2> storage(shape<2>{ld, n});
  storage = nan;
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) storage(i, j) = lower[i][j];
  // The column stride is 6 for a matrix of order 4, so rows 4 and 5 of the array are gaps that
  // hold NaN.
  auto l = n_array_subview<double const, 2>(storage.data(), {n, n}, {1, ld}).as<linb::lower_triangular_structure>();
  // b = L (L^T x), in exact integer arithmetic.
  double lt_x[n] = {}, b[n] = {};
  // Here L^T x = (18, -10, 27, 40), which gives b = (36, -58, 61, 493). The forward substitution
  // then gets 36 / 2 = 18, (-58 + 18) / 4 = -10, 61 - 54 + 20 = 27 and (493 - 18 - 20 - 135) / 8 =
  // 40, without rounding.
  for (long i = 0; i < n; ++i)
    for (long k = i; k < n; ++k) lt_x[i] += lower[k][i] * solution[k];
  for (long i = 0; i < n; ++i)
    for (long k = 0; k <= i; ++k) b[i] += lower[i][k] * lt_x[k];
  n_array<double, 1> x(shape<1>{n});
  for (long i = 0; i < n; ++i) x(i) = b[i];
  lins::inplace_plain_cholesky_solve(l, x.view());
  // Compared for equality on purpose: a tolerance would hide a rounding that this system does not
  // allow.
  for (long i = 0; i < n; ++i) EXPECT_EQ(x(i), solution[i]) << i;
  // No unknowns: nothing to solve.
  n_array<double, 1> none(shape<1>{0});
  auto empty = n_array_subview<double const, 2>(storage.data(), {0, 0}, {1, ld}).as<linb::lower_triangular_structure>();
  EXPECT_EQ(lins::inplace_plain_cholesky_solve(empty, none.view()).extent(0), 0);
}

// On a random factor the residual of the plain solve is within the
// backward error of two triangular substitutions: each solves a system
// whose factor is off by at most gamma_n |L| entrywise (gamma_n = n eps /
// (1 - n eps)), so |L L^T x - b| <= (2 gamma_n + gamma_n^2) |L| |L^T| |x|
// entrywise; the bound is computed beside each entry, with a factor 2 for
// the rounding of the residual itself.
TEST(solve, plain_cholesky_solve_residual_is_within_its_backward_error) {
  long n = 9;
  auto l = random_lower(n, 21);
  auto b = testkit::random_owner(n, 1, 22);
  n_array<double, 1> x(shape<1>{n});
  for (long i = 0; i < n; ++i) x(i) = b(i, 0);
  lins::inplace_plain_cholesky_solve(l.as<linb::lower_triangular_structure>(), x.view());
  // Half of the machine epsilon, 2^-53, is the largest relative error of one rounded operation.
  // For n = 9, gamma is about 1e-15.
  double eps = std::numeric_limits<double>::epsilon() / 2;
  double gamma = n * eps / (1 - n * eps);
  for (long i = 0; i < n; ++i) {
    double residual = -b(i, 0), bound = 0.0;
    for (long r = 0; r < n; ++r) {
      // The entry of L L^T and the same sum of absolute values are built side by side. The bound
      // needs the second one, because terms that cancel in a still bring their rounding errors.
      double a = 0, magnitude = 0;
      for (long t = 0; t <= std::min(i, r); ++t) {
        a += l(i, t) * l(r, t);
        magnitude += std::fabs(l(i, t) * l(r, t));
      }
      residual += a * x(r);
      bound += magnitude * std::fabs(x(r));
    }
    EXPECT_LE(std::fabs(residual), 2 * (2 * gamma + gamma * gamma) * bound) << i;
  }
}

TEST(solve, lu_solve_times_matrix_gives_the_right_hand_side) {
  long n = 5, k = 2;
  auto a = testkit::random_owner(n, n, 31);
  // The factorization overwrites its matrix, so a remains for the products in both checks.
  auto factors = a;
  n_array<long, 1> pivots(n);
  auto lu = lind::compute_inplace_lu_decomposition(factors, pivots);
  ASSERT_TRUE(lu);
  auto b = testkit::random_owner(n, k, 32);
  auto x = b;
  lins::inplace_left_solve(*lu, x);
  for (long j = 0; j < k; ++j)
    for (long i = 0; i < n; ++i) EXPECT_NEAR(testkit::product_element(a, false, x, false, n, i, j), b(i, j), 1e-13);
  // The same factorization with a pending transpose solves A^T X = B.
  auto transposed = *lu;
  // Marking a copy of the result as transposed is enough: the solve uses the same factors and
  // pivots, and nothing is factored again.
  transposed.operation = bast::matrix_operation_t::transpose;
  auto xt = b;
  lins::inplace_left_solve(transposed, xt);
  for (long j = 0; j < k; ++j)
    for (long i = 0; i < n; ++i) EXPECT_NEAR(testkit::product_element(a, true, xt, false, n, i, j), b(i, j), 1e-13);
}

TEST(least_squares, worked_examples) {
  // x1 + x2 = 2: minimum norm (1, 1).
  auto a = matrix_of({{1, 1}});
  // One equation for two unknowns has the solutions (t, 2 - t), of which t = 1 is the shortest.
  // This form accepts such a system because the solution has an array of its own.
  n_array<double, 1> b{2};
  n_array<double, 1> x(2);
  auto solution = lins::inplace_solve_least_squares(x, a, b, 0x1p-52);
  ASSERT_TRUE(solution);
  EXPECT_NEAR(x(0), 1, 1e-15);
  EXPECT_NEAR(x(1), 1, 1e-15);
  // x = 1, 2, 3: the mean.
  auto column = matrix_of({{1}, {1}, {1}});
  n_array<double, 1> rhs{1, 2, 3};
  n_array<double, 1> mean(1);
  ASSERT_TRUE(lins::inplace_solve_least_squares(mean, column, rhs, 0x1p-52));
  EXPECT_NEAR(mean(0), 2, 1e-15);
  // A duplicated column splits the solution evenly (minimum norm).
  auto twins = matrix_of({{1, 1, 0}, {2, 2, 1}, {0, 0, 1}, {1, 1, 1}});
  // The first two unknowns enter just through their sum s. The normal equations 6 s + 3 t = 14 and
  // 3 s + 3 t = 10 give s = 4 / 3 and t = 2, so the shortest solution has 2 / 3 in both places.
  n_array<double, 1> y{1, 5, 2, 3};
  n_array<double, 1> split(3);
  ASSERT_TRUE(lins::inplace_solve_least_squares(split, twins, y, 0x1p-52));
  EXPECT_NEAR(split(0), split(1), 1e-14);
}

TEST(least_squares, matrix_and_in_place_forms_agree) {
  long m = 6, n = 3, k = 2;
  auto a = testkit::random_owner(m, n, 41);
  auto b = testkit::random_owner(m, k, 42);
  n_array<double, 2> x(shape<2>{n, k});
  ASSERT_TRUE(lins::inplace_solve_least_squares(x, a, b, 0x1p-52));
  // Normal equations: A^T (A x - b) = 0.
  for (long j = 0; j < k; ++j) {
    for (long c = 0; c < n; ++c) {
      // In a least squares solution the residual is orthogonal to the columns of A, so g must
      // vanish although the residual itself does not.
      double g = 0;
      for (long i = 0; i < m; ++i) g += a(i, c) * (testkit::product_element(a, false, x, false, n, i, j) - b(i, j));
      EXPECT_NEAR(g, 0, 1e-13);
    }
  }
  auto a_copy = a;
  // The in-place form takes the right-hand side and returns the solution in the same array: xb
  // enters with 6 rows, and its first 3 hold the result. The matrix is passed as a copy because it
  // serves as workspace.
  auto xb = b;
  auto in_place = lins::inplace_solve_least_squares(xb, a_copy, 0x1p-52);
  ASSERT_TRUE(in_place);
  EXPECT_EQ(in_place->rows(), n);
  for (long j = 0; j < k; ++j)
    for (long i = 0; i < n; ++i) EXPECT_NEAR(xb(i, j), x(i, j), 1e-13);

  auto a_vector = a;
  n_array<double, 1> xv(m);
  // The vector form gets the first column of b, so its solution must equal the first column of x.
  for (long i = 0; i < m; ++i) xv(i) = b(i, 0);
  auto vector_solution = lins::inplace_solve_least_squares(xv, a_vector, 0x1p-52);
  ASSERT_TRUE(vector_solution);
  EXPECT_EQ(vector_solution->extent(0), n);
  for (long i = 0; i < n; ++i) EXPECT_NEAR(xv(i), x(i, 0), 1e-13);
}

// With no equations the library returns at once; the minimum-norm solution
// is 0 and must not be read from scratch memory. The scratch stack is
// filled with NaN first so that unwritten memory would show.
TEST(least_squares, system_without_equations_has_the_zero_solution) {
  {
    // The inner block ends before the solve, so that this memory is given back and can be handed
    // out again, still holding NaN.
    auto scope = make_scoped_allocator();
    n_array<double, 1> stale(shape<1>{4096}, nan, &scope);
  }
  n_array<double, 2> a(shape<2>{0, 3});
  n_array<double, 1> b(shape<1>{0});
  // Starting from NaN shows that the zeros are written by the call and were not there before.
  n_array<double, 1> x(shape<1>{3}, nan);
  ASSERT_TRUE(lins::inplace_solve_least_squares(x, a, b, 0x1p-52));
  for (long i = 0; i < 3; ++i) EXPECT_EQ(x(i), 0.0) << i;
}

TEST(least_squares, non_finite_data_is_a_failed_solve) {
  auto a = matrix_of({{1, 2}, {3, nan}, {0, 1}});
  n_array<double, 1> b{1, 2, 3};
  n_array<double, 1> x(2);
  auto start = std::chrono::steady_clock::now();
  // A refused solve must also be silent. Both streams are captured over the three calls and must
  // turn out empty.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(lins::inplace_solve_least_squares(x, a, b, 0x1p-52));
  auto good = matrix_of({{1, 2}, {3, 4}, {0, 1}});
  n_array<double, 1> bad_rhs{1, std::numeric_limits<double>::infinity(), 3};
  EXPECT_FALSE(lins::inplace_solve_least_squares(x, good, bad_rhs, 0x1p-52));
  // The in-place form must detect the bad value too, in the array that serves as both right-hand
  // side and solution.
  EXPECT_FALSE(lins::inplace_solve_least_squares(bad_rhs, good, 0x1p-52));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(least_squares, in_place_underdetermined_system_is_rejected) {
  // With 1 row and 2 columns the in-place form is refused, even though x has room for both
  // unknowns. This is a broken precondition and not a failed solve, so it does not come back as an
  // empty result.
  auto a = matrix_of({{1, 1}});
  n_array<double, 1> x{2, 0};
  // While this scope is alive, the panic arrives as an exception that the test can catch.
  bassy::panic_recovery_scope scope;
  testing::internal::CaptureStderr();
  EXPECT_THROW(lins::inplace_solve_least_squares(x, a, 0x1p-52), bassy::panic_error);
  // Ends the capture and drops the panic's message. Without it the capture would stay active into
  // later tests.
  testing::internal::GetCapturedStderr();
}

TEST(single_precision, inverses_and_solves) {
  n_array<float, 2> l(shape<2>{2, 2});
  l(0, 0) = 2;
  l(1, 0) = 1;
  l(1, 1) = 4;
  auto inverse = l;
  ASSERT_TRUE(lini::compute_inplace_inverse(inverse.as<linb::lower_triangular_structure>()));
  // For L = [[2, 0], [1, 4]] the entry below the diagonal of the inverse is -1 / (2 * 4) = -0.125.
  EXPECT_FLOAT_EQ(inverse(1, 0), -0.125f);
  n_array<float, 2> b(shape<2>{2, 1});
  b(0, 0) = 2;
  b(1, 0) = 9;
  // Uses the original l, as the inverse was formed in a copy: 2 / 2 = 1, then (9 - 1 * 1) / 4 = 2.
  lins::inplace_left_solve(l.as<linb::lower_triangular_structure>(), 1.0f, b);
  EXPECT_FLOAT_EQ(b(0, 0), 1);
  EXPECT_FLOAT_EQ(b(1, 0), 2);
}

} // namespace
} // namespace telka
