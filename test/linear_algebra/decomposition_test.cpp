/*
 * Tests the dense Cholesky, LU, QR, singular value and symmetric eigenvalue factorizations on
 * small matrices. A test keeps an unfactored copy of its input, factors another in place or into
 * separate memory, and multiplies the factors back to compare them with the copy, since signs and
 * rounding rule out comparing most factors directly. Storage that must not be read, or that must
 * be written, starts as NaN or another marker, so that a stray read or an unwritten result spoils
 * a comparison. The Cholesky, LU and eigenvalue calls report failure by a result that tests false,
 * the singular value calls by a non-zero integer.
 */
#include "linear_algebra/decomposition.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "linear_algebra/product/orthogonal.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::lind {
namespace {

using testkit::matrix_of;

// NaN passes through sums and products and fails EXPECT_NEAR, because a comparison with NaN is
// false. One wrongly read entry is therefore enough to make a test fail.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// L L^T against A on the lower triangle.
template <class L, class A>
void expect_cholesky_factor(L const& l, A const& a, long n, double tolerance) {
  for (long j = 0; j < n; ++j) {
    for (long i = j; i < n; ++i) {
      double s = 0;
      // The sum stops at k = j because l(j, k) is zero beyond the diagonal and j <= i here.
      // Stopping there also keeps the check away from the upper triangle, which may hold NaN or
      // leftovers.
      for (long k = 0; k <= j; ++k) s += l(i, k) * l(j, k);
      EXPECT_NEAR(s, a(i, j), tolerance) << i << "," << j;
    }
  }
}

// By hand: l00 = sqrt(4) = 2, l10 = 2 / 2 = 1 and l11 = sqrt(3 - 1 * 1) = sqrt(2). For the second
// matrix the last pivot is 1 - 2 * 2 = -3, which has no real root, so the call must fail.
TEST(cholesky, two_by_two_example_and_indefinite_matrix) {
  auto a = matrix_of({{4, 2}, {2, 3}});
  a(0, 1) = 77; // upper triangle: never read, left as it was
  auto l = compute_inplace_cholesky_decomposition(a.as<linb::symmetric_structure>());
  ASSERT_TRUE(l);
  // The factor is a view of the input's own storage, so it is valid for as long as a is.
  EXPECT_EQ(l->data(), a.data());
  EXPECT_DOUBLE_EQ((*l)(0, 0), 2);
  EXPECT_DOUBLE_EQ((*l)(1, 0), 1);
  EXPECT_DOUBLE_EQ((*l)(1, 1), std::sqrt(2.0));
  EXPECT_EQ(a(0, 1), 77);
  auto b = matrix_of({{1, 2}, {2, 1}});
  EXPECT_FALSE(compute_inplace_cholesky_decomposition(b.as<linb::symmetric_structure>()));
}

TEST(cholesky, strided_subview_of_a_larger_matrix) {
  long n = 6;
  auto a = testkit::random_positive_definite(n, 4);
  // The 6 x 6 block lies at row 2, column 1 of a 9 x 8 array of NaN. Just its lower triangle is
  // filled, so reading the block's upper part or anything around it would carry NaN into the
  // factor.
  n_array<double, 2> storage(shape<2>{n + 3, n + 2}, nan);
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) storage(i + 2, j + 1) = a(i, j);
  auto block = storage.view().block(2, 1, n, n).as<linb::symmetric_structure>();
  auto l = compute_inplace_cholesky_decomposition(block);
  ASSERT_TRUE(l);
  // The distance between columns stays that of the enclosing array, 9, and not the order 6. Code
  // that took the order as the leading dimension would fail here.
  EXPECT_EQ(l->stride(1), n + 3);
  expect_cholesky_factor(*l, a, n, 1e-12);
  EXPECT_TRUE(std::isnan(storage(0, 0)));
}

TEST(cholesky, packed_and_allocating_forms) {
  long n = 5;
  auto a = testkit::random_positive_definite(n, 8);
  // The packed form holds the lower triangle column by column without gaps, 5 + 4 + 3 + 2 + 1 = 15
  // entries for n = 5. The running index k depends on the column loop being the outer one.
  n_array<double, 1> packed(lint::packed_size(n));
  for (long j = 0, k = 0; j < n; ++j)
    for (long i = j; i < n; ++i) packed(k++) = a(i, j);
  auto pl = compute_inplace_cholesky_decomposition(packed_symmetric_view<double>(packed.data(), n));
  ASSERT_TRUE(pl);
  expect_cholesky_factor(*pl, a, n, 1e-12);

  // The scope is declared before the factor taken from it, so it is destroyed after it. The
  // allocating form must leave its source alone, which the pointer and the entry (3, 1) check.
  auto scope = make_scoped_allocator();
  auto copy_source = a;
  auto l = compute_cholesky_decomposition(scope, copy_source.as<linb::symmetric_structure>());
  ASSERT_TRUE(l);
  EXPECT_NE(l->data(), copy_source.data());
  expect_cholesky_factor(*l, a, n, 1e-12);
  EXPECT_EQ(copy_source(3, 1), a(3, 1));

  // Packed storage of [[1, 2], [2, 1]], the same indefinite matrix that the full form refuses
  // above.
  n_array<double, 1> indefinite{1, 2, 1};
  EXPECT_FALSE(compute_inplace_cholesky_decomposition(packed_symmetric_view<double>(indefinite.data(), 2)));
}

TEST(cholesky, until_failure_splits_at_the_first_bad_minor) {
  // The first pivot is 1 and the second is -1, so the factorization stops after one column. The
  // leading part is the 1 x 1 factor, and the trailing part is the 2 x 2 remainder starting at
  // a(1, 1), still with the column stride 3 of the whole matrix.
  auto a = matrix_of({{1, 0, 0}, {0, -1, 0}, {0, 0, 1}});
  auto [leading, trailing] = compute_inplace_cholesky_decomposition_until_failure(a.as<linb::symmetric_structure>());
  EXPECT_EQ(leading.rows(), 1);
  EXPECT_EQ(leading.data(), a.data());
  EXPECT_DOUBLE_EQ(leading(0, 0), 1);
  EXPECT_EQ(trailing.rows(), 2);
  EXPECT_EQ(trailing.columns(), 2);
  EXPECT_EQ(trailing.data(), &a(1, 1));
  EXPECT_EQ(trailing.stride(1), 3);

  auto b = testkit::random_positive_definite(4, 1);
  // Without a failure the trailing part has no rows and a null data pointer, so callers must check
  // its size before using it.
  auto [whole, none] = compute_inplace_cholesky_decomposition_until_failure(b.as<linb::symmetric_structure>());
  EXPECT_EQ(whole.rows(), 4);
  EXPECT_EQ(none.rows(), 0);
  EXPECT_EQ(none.data(), nullptr);
}

// The block extension must give the trailing part of the full factor.
TEST(cholesky, partial_cholesky_extends_a_leading_factor) {
  // With A split into blocks of order 3 and 4, X starts as the upper right block and is solved
  // with L11 to become L21^T. Then A22 - X^T X is factored into L22. A Cholesky factor with a
  // positive diagonal is unique, so both parts must match the full factorization.
  long p = 3, q = 4, n = p + q;
  auto a = testkit::random_positive_definite(n, 12);
  auto full = a;
  auto factor = compute_inplace_cholesky_decomposition(full.as<linb::symmetric_structure>());
  ASSERT_TRUE(factor);

  // L11 is packed from the finished factor, but A22 and X come from the unfactored matrix. Taking
  // them from full would subtract the leading columns' contribution twice or not at all.
  n_array<double, 1> l11(lint::packed_size(p)), a22(lint::packed_size(q));
  for (long j = 0, k = 0; j < p; ++j)
    for (long i = j; i < p; ++i) l11(k++) = full(i, j);
  for (long j = 0, k = 0; j < q; ++j)
    for (long i = j; i < q; ++i) a22(k++) = a(p + i, p + j);
  n_array<double, 2> x(shape<2>{p, q});
  for (long j = 0; j < q; ++j)
    for (long i = 0; i < p; ++i) x(i, j) = a(i, p + j);

  auto l22 = compute_inplace_partial_cholesky(packed_symmetric_view<double>(a22.data(), q), x,
                                              packed_lower_triangular_view<double const>(l11.data(), p));
  ASSERT_TRUE(l22);
  for (long j = 0; j < q; ++j) {
    for (long i = j; i < q; ++i) EXPECT_NEAR((*l22)(i, j), full(p + i, p + j), 1e-12);
    for (long i = 0; i < p; ++i) EXPECT_NEAR(x(i, j), full(p + j, i), 1e-12); // X is L21^T
  }
}

// A leading factor with a zero on its diagonal cannot be extended: the
// library's triangular solve refuses it and leaves X as it was, which must
// not pass for L21^T (here the complement 2 - 1 * 1 would factor).
TEST(cholesky, partial_cholesky_over_a_singular_leading_factor_fails) {
  n_array<double, 1> l11{0.0};
  n_array<double, 1> a22{2.0};
  n_array<double, 2> x(shape<2>{1, 1}, 1.0);
  EXPECT_FALSE(compute_inplace_partial_cholesky(packed_symmetric_view<double>(a22.data(), 1), x,
                                                packed_lower_triangular_view<double const>(l11.data(), 1)));
}

TEST(lu, factors_solve_and_exactly_singular_matrix_fails) {
  // The zero at (0, 0) makes elimination impossible without a row exchange, so this matrix needs
  // the pivots.
  auto a = matrix_of({{0, 2, 1}, {1, 1, 1}, {2, 1, 3}});
  auto factors = a;
  n_array<long, 1> pivots(3);
  auto lu = compute_inplace_lu_decomposition(factors, pivots);
  ASSERT_TRUE(lu);
  EXPECT_EQ(lu->operation, bast::matrix_operation_t::none);
  EXPECT_EQ(lu->factors.data(), factors.data());
  EXPECT_EQ(lu->pivots.data(), pivots.data());

  // The second row is twice the first. With the pivot 2 from that row, the first row becomes
  // exactly (0, 0, 0), as the factor 0.5 is exact in binary, so a later pivot is exactly 0 and not
  // merely small.
  auto singular = matrix_of({{1, 2, 3}, {2, 4, 6}, {1, 0, 1}});
  // This call is given the same pivots array that lu refers to, so lu must not be used for a solve
  // after it.
  EXPECT_FALSE(compute_inplace_lu_decomposition(singular, pivots));
}

TEST(qr, three_by_two_rebuilds_the_matrix) {
  auto a = matrix_of({{1, 2}, {3, 4}, {5, 6}});
  auto qr = a;
  n_array<double, 1> tau(2);
  // R is the upper 2 x 2 triangle of the overwritten input, while Q stays in factored form as
  // reflectors with their tau. Both share qr's storage.
  auto [q, r] = compute_inplace_qr_decomposition(qr, tau);
  EXPECT_EQ(r.data(), qr.data());
  EXPECT_EQ(r.rows(), 2);
  EXPECT_EQ(r.columns(), 2);
  EXPECT_EQ(q.kind, 0);
  EXPECT_EQ(q.reflectors.columns(), 2);
  EXPECT_EQ(q.tau.extent(0), 2);
  // Q [R; 0] = A.
  auto rebuilt = matrix_of({{r(0, 0), r(0, 1)}, {0, r(1, 1)}, {0, 0}});
  // Q is applied to [R; 0] in place from the left, so it never has to be formed as a matrix.
  linp::inplace_product(q, rebuilt);
  for (long j = 0; j < 2; ++j)
    for (long i = 0; i < 3; ++i) EXPECT_NEAR(rebuilt(i, j), a(i, j), 1e-14);
}

TEST(qr, allocating_form_leaves_the_input_alone) {
  auto a = testkit::random_owner(5, 3, 2);
  auto scope = make_scoped_allocator();
  auto [q, r] = compute_qr_decomposition(scope, a);
  EXPECT_NE(r.data(), a.data());
  // R's upper triangle is copied over zeros, because in LAPACK's layout the places below the
  // diagonal hold the reflectors and are not part of R.
  n_array<double, 2> rebuilt(shape<2>{5, 3}, 0.0);
  for (long j = 0; j < 3; ++j)
    for (long i = 0; i <= j; ++i) rebuilt(i, j) = r(i, j);
  linp::inplace_product(q, rebuilt);
  for (long j = 0; j < 3; ++j)
    for (long i = 0; i < 5; ++i) EXPECT_NEAR(rebuilt(i, j), a(i, j), 1e-14);
}

// U diag(s) V^T = A.
template <class U, class S, class V, class A>
void expect_svd(U const& u, S const& s, V const& vt, A const& a, long m, long n) {
  for (long i = 0; i < m; ++i) {
    for (long j = 0; j < n; ++j) {
      double v = 0;
      // There are min(m, n) singular values, and further columns of U or rows of V^T do not
      // contribute. A sign flipped in both a column of U and its row of V^T cancels in the
      // product.
      for (long l = 0; l < std::min(m, n); ++l) v += u(i, l) * s(l) * vt(l, j);
      EXPECT_NEAR(v, a(i, j), 1e-13) << i << "," << j;
    }
  }
}

TEST(singular_value, full_decomposition_of_wide_and_tall_matrices) {
  for (auto [m, n] : {std::pair<long, long>{4, 3}, {3, 5}}) {
    auto a = testkit::random_owner(m, n, 21);
    // The call overwrites its matrix, so it works on a copy and a remains for the comparison.
    auto work = a;
    n_array<double, 2> u(shape<2>{m, m}), vt(shape<2>{n, n});
    n_array<double, 1> s(std::min(m, n));
    ASSERT_EQ(compute_inplace_singular_value_decomposition(work, u, s, vt), 0);
    expect_svd(u, s, vt, a, m, n);
    for (long l = 1; l < s.size(); ++l) EXPECT_GE(s(l - 1), s(l));
  }
  // numpy: the singular values of [[3, 1, 1], [-1, 3, 1]] are sqrt(12), sqrt(10).
  auto b = matrix_of({{3, 1, 1}, {-1, 3, 1}});
  // B B^T = [[11, 1], [1, 11]] has the eigenvalues 12 and 10, and the singular values are their
  // square roots.
  n_array<double, 2> u(shape<2>{2, 2}), vt(shape<2>{3, 3});
  n_array<double, 1> s(2);
  ASSERT_EQ(compute_inplace_singular_value_decomposition(b, u, s, vt), 0);
  EXPECT_NEAR(s(0), std::sqrt(12.0), 1e-14);
  EXPECT_NEAR(s(1), std::sqrt(10.0), 1e-14);
}

// U diag(s^2) U^T = A A^T (independent of the signs of the vectors).
template <class U, class S, class A>
void expect_left_svd(U const& u, S const& s, A const& a, long m, long n) {
  for (long i = 0; i < m; ++i) {
    for (long j = 0; j < m; ++j) {
      double expected = 0, v = 0;
      for (long l = 0; l < n; ++l) expected += a(i, l) * a(j, l);
      // This sum runs over m values, so for a tall matrix the entries of s from n on must have
      // been set to 0. Even then, an unwritten NaN in U would show, since NaN times 0 is NaN.
      for (long l = 0; l < m; ++l) v += u(i, l) * s(l) * s(l) * u(j, l);
      EXPECT_NEAR(v, expected, 1e-12);
    }
  }
}

TEST(singular_value, left_decompositions_in_place_and_on_a_copy) {
  long m = 3, n = 7;
  auto a = testkit::random_owner(m, n, 5);
  auto work = a;
  n_array<double, 2> u(shape<2>{m, m});
  n_array<double, 1> s(m);
  ASSERT_EQ(compute_inplace_left_singular_value_decomposition(work, u, s), 0);
  expect_left_svd(u, s, a, m, n);

  n_array<double, 2> u2(shape<2>{m, m});
  n_array<double, 1> s2(m);
  ASSERT_EQ(compute_left_singular_value_decomposition(u2, s2, a), 0);
  expect_left_svd(u2, s2, a, m, n);
  // The generator gives the same matrix again for the same seed, so a fresh one serves as the
  // record of what a held before the call.
  EXPECT_EQ(a(1, 1), testkit::random_owner(m, n, 5)(1, 1));

  // More rows than columns: m values, the last m - n of them 0.
  auto tall = testkit::random_owner(5, 2, 6);
  n_array<double, 2> u3(shape<2>{5, 5});
  // The marker -1 shows that the zeros expected at the end were written by the call.
  n_array<double, 1> s3(shape<1>{5}, -1.0);
  ASSERT_EQ(compute_left_singular_value_decomposition(u3, s3, tall), 0);
  expect_left_svd(u3, s3, tall, 5, 2);
  EXPECT_EQ(s3(2), 0.0);
  EXPECT_EQ(s3(4), 0.0);
}

// The overwrite job has no V^T array; for more rows than columns the library
// would write V^T through it. U diag(s^2) U^T = A A^T with 3^2 + 4^2 = 25.
TEST(singular_value, left_decomposition_in_place_of_a_tall_matrix) {
  auto a = matrix_of({{3}, {4}});
  auto work = a;
  n_array<double, 2> u(shape<2>{2, 2}, nan);
  n_array<double, 1> s(shape<1>{2}, nan);
  ASSERT_EQ(compute_inplace_left_singular_value_decomposition(work, u, s), 0);
  EXPECT_NEAR(s(0), 5, 1e-15);
  EXPECT_EQ(s(1), 0.0);
  expect_left_svd(u, s, a, 2, 1);
}

// LAPACK returns at once for an empty matrix without writing U or V^T; the
// decompositions give identities rather than unwritten memory.
TEST(singular_value, matrices_without_rows_or_columns_give_identities) {
  auto expect_identity = [](n_array<double, 2> const& x) {
    for (long j = 0; j < x.columns(); ++j)
      for (long i = 0; i < x.rows(); ++i) EXPECT_EQ(x(i, j), i == j ? 1.0 : 0.0) << i << "," << j;
  };
  // A 2 x 0 matrix needs a 2 x 2 identity for U and has an empty V^T; a 0 x 3 matrix is the
  // reverse. In both cases s has no entries.
  for (auto [m, n] : {std::pair<long, long>{2, 0}, {0, 3}}) {
    n_array<double, 2> a(shape<2>{m, n});
    n_array<double, 2> u(shape<2>{m, m}, nan), vt(shape<2>{n, n}, nan);
    n_array<double, 1> s(shape<1>{0});
    ASSERT_EQ(compute_inplace_singular_value_decomposition(a, u, s, vt), 0);
    expect_identity(u);
    expect_identity(vt);
  }
  n_array<double, 2> a(shape<2>{2, 0});
  n_array<double, 2> u(shape<2>{2, 2}, nan), u2(shape<2>{2, 2}, nan);
  // The left form has m singular values whatever n is, so here two zeros must be written although
  // min(m, n) is 0.
  n_array<double, 1> s(shape<1>{2}, nan), s2(shape<1>{2}, nan);
  ASSERT_EQ(compute_left_singular_value_decomposition(u, s, a), 0);
  expect_identity(u);
  EXPECT_EQ(s(0), 0.0);
  EXPECT_EQ(s(1), 0.0);
  ASSERT_EQ(compute_inplace_left_singular_value_decomposition(a, u2, s2), 0);
  expect_identity(u2);
  EXPECT_EQ(s2(1), 0.0);
}

TEST(singular_value, non_finite_input_fails_quickly) {
  for (double bad : {nan, std::numeric_limits<double>::infinity()}) {
    auto a = matrix_of({{1, 2, 3}, {4, bad, 6}, {7, 8, 10}});
    n_array<double, 2> u(shape<2>{3, 3}), vt(shape<2>{3, 3});
    n_array<double, 1> s(3);
    // One limit covers both calls. It catches an iteration that goes on without converging on
    // non-finite data.
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(compute_inplace_singular_value_decomposition(a, u, s, vt), 0);
    EXPECT_NE(compute_left_singular_value_decomposition(u, s, a), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST(eigen, two_by_two_example_ignores_the_upper_triangle) {
  // From (2 - w)^2 = 1 the eigenvalues are 1 and 3, in ascending order, with the eigenvectors in
  // the columns of z.
  auto a = matrix_of({{2, nan}, {1, 2}});
  n_array<double, 1> w(2);
  n_array<double, 2> z(shape<2>{2, 2});
  ASSERT_TRUE(compute_inplace_eigen_decomposition(a.as<linb::symmetric_structure>(), w, z));
  EXPECT_NEAR(w(0), 1, 1e-15);
  EXPECT_NEAR(w(1), 3, 1e-15);
  EXPECT_NEAR(std::abs(z(0, 1)), std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(z(0, 1) * z(1, 1), 0.5, 1e-15); // (1, 1) / sqrt 2 up to sign
}

TEST(eigen, random_matrix_satisfies_the_eigen_equations) {
  long n = 6;
  auto a = testkit::random_owner(n, n, 3);
  // The decomposition takes the lower triangle, but the check below multiplies by the full matrix,
  // so the upper half is mirrored first. The check also needs the allocating form to leave a
  // unchanged.
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < j; ++i) a(i, j) = a(j, i);
  auto scope = make_scoped_allocator();
  auto result = compute_eigen_decomposition(scope, a.as<linb::symmetric_structure>());
  ASSERT_TRUE(result);
  auto [w, z] = *result;
  for (long k = 0; k < n; ++k) {
    if (k > 0) {
      EXPECT_LE(w(k - 1), w(k));
    }
    for (long i = 0; i < n; ++i) {
      // Column k must satisfy A z = w z. The second inner loop then checks that the columns are
      // orthonormal, which the equation alone would not ensure.
      double az = 0;
      for (long l = 0; l < n; ++l) az += a(i, l) * z(l, k);
      EXPECT_NEAR(az, w(k) * z(i, k), 1e-13);
    }
    for (long l = 0; l < n; ++l) {
      double dot = 0;
      for (long i = 0; i < n; ++i) dot += z(i, k) * z(i, l);
      EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-14);
    }
  }
}

TEST(eigen, nan_on_the_diagonal_fails_quickly_and_empty_matrix_succeeds) {
  auto a = matrix_of({{nan, 0}, {1, 2}});
  n_array<double, 1> w(2);
  n_array<double, 2> z(shape<2>{2, 2});
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(compute_inplace_eigen_decomposition(a.as<linb::symmetric_structure>(), w, z));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  auto scope = make_scoped_allocator();
  EXPECT_FALSE(compute_eigen_decomposition(scope, a.as<linb::symmetric_structure>()));

  // An empty matrix has no eigenvalues to find, and this counts as success, unlike the failure for
  // NaN above.
  n_array<double, 2, linb::symmetric_structure> empty(shape<2>{0, 0});
  n_array<double, 1> w0(shape<1>{0});
  n_array<double, 2> z0(shape<2>{0, 0});
  EXPECT_TRUE(compute_inplace_eigen_decomposition(empty.view(), w0, z0));
}

TEST(single_precision, decompositions_call_the_single_routines) {
  // The entry (0, 1) is not assigned, so the results must come from the lower triangle. The values
  // are those of the double tests, with tolerances fit for float.
  n_array<float, 2> a(shape<2>{2, 2});
  a(0, 0) = 4;
  a(1, 0) = 2;
  a(1, 1) = 3;
  auto l = compute_inplace_cholesky_decomposition(a.as<linb::symmetric_structure>());
  ASSERT_TRUE(l);
  EXPECT_FLOAT_EQ((*l)(1, 1), std::sqrt(2.0f));
  n_array<float, 2> b(shape<2>{2, 2});
  b(0, 0) = 2;
  b(1, 0) = 1;
  b(1, 1) = 2;
  n_array<float, 1> w(2);
  n_array<float, 2> z(shape<2>{2, 2});
  ASSERT_TRUE(compute_inplace_eigen_decomposition(b.as<linb::symmetric_structure>(), w, z));
  EXPECT_NEAR(w(1), 3.0f, 1e-6);
}

} // namespace
} // namespace telka::lind
