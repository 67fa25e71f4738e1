/*
 * Checks dense, packed, triangular and sparse products, in place and allocating, against small
 * results worked out with numpy or against plain sums written as loops. NaN marks what must not
 * reach a result: the unused triangle of an operand, or the old content of a destination when beta
 * is 0, since a comparison with NaN fails. Where the old destination does count, a copy is taken
 * before the call, because the product overwrites what the expected value is built from. The tests
 * share no mutable state; operands come from literals or fixed seeds, so a failure repeats.
 */
#include "linear_algebra/product/product.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "n_array/type/sparse_matrix.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::linp {
namespace {

using testkit::matrix_of;

// Spreads through sums and products, even through 0 * NaN, so one stray read shows up in the
// result instead of passing as a plausible number.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Compares the entries on and below the diagonal within an absolute tolerance. The upper triangle
// is left out because the destinations hold NaN there; a test that cares about it checks it
// separately.
template <class A, class B>
void expect_lower_equal(A const& actual, B const& expected, long n, double tolerance = 1e-13) {
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) EXPECT_NEAR(actual(i, j), expected(i, j), tolerance) << i << "," << j;
}

// Operands of the numpy references below.
struct numpy_operands {
  // B is 3 x 2, so B A B^T and B diag(d) B^T are 3 x 3 like C0.
  n_array<double, 2> b = matrix_of({{1, 2}, {0, -1}, {3, 1}});
  // Stands for the symmetric [[2, 1], [1, 3]]: the off-diagonal 1 is stored below the diagonal
  // alone.
  n_array<double, 2> a = matrix_of({{2, nan}, {1, 3}});
  n_array<double, 2> c0 = matrix_of({{1, nan, nan}, {0.5, 2, nan}, {-1, 1, 3}});
};

TEST(product, general_products_agree_with_numpy) {
  // Entry (0, 0) of the first product: row 0 of G times row 0 of H is 1*2 - 1*0 + 2*1 = 4, and 1.5
  // * 4 = 6.
  auto g = matrix_of({{1, -1, 2}, {0, 1, 1}});
  auto h = matrix_of({{2, 0, 1}, {1, 1, 0}, {0, -1, 3}, {1, 2, 1}});
  // With beta = 0 the destination has to be overwritten, not scaled, or the NaN would survive.
  n_array<double, 2> c(shape<2>{2, 4}, nan);
  inplace_product(c, 1.5, g, linb::transpose(h), 0.0);
  // numpy: 1.5 * G @ H.T
  auto expected = matrix_of({{6, 0, 10.5, 1.5}, {1.5, 1.5, 3, 4.5}});
  for (long j = 0; j < 4; ++j)
    for (long i = 0; i < 2; ++i) EXPECT_DOUBLE_EQ(c(i, j), expected(i, j));

  // y = H^T x (numpy: (3, 0, 0)) into every second entry of a longer vector.
  n_array<double, 1> x{1, 2, 0, -1};
  n_array<double, 1> storage{9, 9, 9, 9, 9, 9};
  // Three entries with stride 2 lie at storage positions 0, 2 and 4; the 9s between them show
  // whether the stride is kept.
  n_array_subview<double, 1> y(storage.data(), 3, 2);
  inplace_product(y, 1.0, linb::transpose(h), x, 0.0);
  EXPECT_EQ(storage(0), 3);
  EXPECT_EQ(storage(1), 9);
  EXPECT_EQ(storage(2), 0);
  EXPECT_EQ(storage(4), 0);

  // A negative beta with a non-zero start: G (1, 0, 1) = (3, 1), so 2 * (3, 1) - (1, 1) = (5, 1).
  n_array<double, 1> z{1, 1};
  inplace_product(n_array_subview<double, 1>(z), 2.0, g, n_array<double, 1>{1, 0, 1}, -1.0);
  EXPECT_EQ(z(0), 5);
  EXPECT_EQ(z(1), 1);
}

TEST(product, symmetric_left_operand_and_allocating_forms) {
  // The lower triangle alone defines S; row 0 is (4, 1, 2) by symmetry, which gives 4*2 + 1*0 +
  // 2*1 = 10 as entry (0, 0) of S H^T.
  auto s = matrix_of({{4, nan, nan}, {1, 5, nan}, {2, 3, 6}});
  auto h = matrix_of({{2, 0, 1}, {1, 1, 0}, {0, -1, 3}, {1, 2, 1}});
  auto sym = s.as<linb::symmetric_structure>();
  // H^T is stored as a matrix of its own here, so that the symmetric products get an untransposed
  // right operand.
  n_array<double, 2> ht(shape<2>{3, 4});
  for (long j = 0; j < 4; ++j)
    for (long i = 0; i < 3; ++i) ht(i, j) = h(j, i);
  // numpy: S @ H.T
  auto expected = matrix_of({{10, 5, 5, 8}, {5, 6, 4, 14}, {10, 5, 15, 14}});
  n_array<double, 2> c(shape<2>{3, 4}, nan);
  inplace_product(c, 1.0, sym, ht, 0.0);
  auto scope = make_scoped_allocator();
  auto allocated = product(scope, 1.0, sym, ht);
  // The allocating form takes no destination and no beta; the shape has to follow from the
  // operands, 3 x 4 times 4 x 3 giving 3 x 3.
  auto with_transpose = product(scope, 2.0, ht, linb::transpose(ht));
  for (long j = 0; j < 4; ++j) {
    for (long i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(c(i, j), expected(i, j));
      EXPECT_DOUBLE_EQ(allocated(i, j), expected(i, j));
    }
  }
  // The shape is asserted first because the loop below would index out of range on a wrong one.
  ASSERT_EQ(with_transpose.rows(), 3);
  ASSERT_EQ(with_transpose.columns(), 3);
  for (long j = 0; j < 3; ++j)
    for (long i = 0; i < 3; ++i)
      EXPECT_DOUBLE_EQ(with_transpose(i, j), 2.0 * testkit::product_element(ht, false, ht, true, 4, i, j));
  // S (1, -1, 2) = (7, 2, 11), doubled by alpha.
  auto v = product(scope, 2.0, sym, n_array<double, 1>{1, -1, 2});
  EXPECT_EQ(v(0), 14);
  EXPECT_EQ(v(1), 4);
  EXPECT_EQ(v(2), 22);
}

TEST(product, triple_products_in_both_forms_agree_with_numpy) {
  // Entry (0, 0) by hand: row 0 of B A is (1*2 + 2*1, 1*1 + 2*3) = (4, 7), times row 0 of B, (1,
  // 2), is 18; 2 * 18 + 0.5 * 1 = 36.5.
  numpy_operands o;
  // numpy: 2 B A B^T + 0.5 C0
  auto expected = matrix_of({{36.5, -13.75, 37.5}, {-13.75, 7, -11.5}, {37.5, -11.5, 55.5}});
  auto c = o.c0;
  inplace_symmetric_triple_product(2.0, o.b, o.a.as<linb::symmetric_structure>(), 0.5,
                                   c.as<linb::symmetric_structure>());
  expect_lower_equal(c, expected, 3);
  EXPECT_TRUE(std::isnan(c(0, 2))); // only the lower triangle is written

  // B^T is stored explicitly and passed through transpose, so the operand is B again and the
  // expected matrix is unchanged; what differs is the storage order the product must handle.
  n_array<double, 2> bt(shape<2>{2, 3});
  for (long j = 0; j < 3; ++j)
    for (long i = 0; i < 2; ++i) bt(i, j) = o.b(j, i);
  auto c2 = o.c0;
  inplace_symmetric_triple_product(2.0, linb::transpose(bt), o.a.as<linb::symmetric_structure>(), 0.5,
                                   c2.as<linb::symmetric_structure>());
  expect_lower_equal(c2, expected, 3);
}

TEST(product, rank_update_with_a_diagonal) {
  numpy_operands o;
  // The negative weight makes the update indefinite, so it cannot be had by scaling columns with
  // sqrt(d). Entry (0, 0): 2 * (1.5*1*1 - 2*2*2) + 0.5 * 1 = -12.5.
  n_array<double, 1> d{1.5, -2};
  auto c = o.c0;
  inplace_symmetric_rank_update(c.as<linb::symmetric_structure>(), 2.0, d, o.b, 0.5);
  // numpy: 2 B diag(d) B^T + 0.5 C0
  expect_lower_equal(c, matrix_of({{-12.5, 8.25, 0.5}, {8.25, -3, 4.5}, {0.5, 4.5, 24.5}}), 3);

  // d = (1, 1) is alpha B B^T + beta C.
  n_array<double, 1> ones{1, 1};
  auto c1 = o.c0;
  inplace_symmetric_rank_update(c1.as<linb::symmetric_structure>(), 2.0, ones, o.b, 0.5);
  // Starting at i = j also keeps the NaN entries of C0 out of the expected value.
  for (long j = 0; j < 3; ++j)
    for (long i = j; i < 3; ++i)
      EXPECT_NEAR(c1(i, j), 2.0 * testkit::product_element(o.b, false, o.b, true, 2, i, j) + 0.5 * o.c0(i, j), 1e-14);
}

TEST(product, packed_rank_update_from_a_transposed_factor) {
  auto x = testkit::random_owner(4, 3, 17); // X is k x n with k = 4, n = 3
  // The lower triangle column by column: entries (0,0), (1,0), (2,0), (1,1), (2,1), (2,2).
  n_array<double, 1> c{1, 2, 3, 4, 5, 6};
  auto original = c;
  inplace_symmetric_rank_update(lint::p_matrix_view<double, linb::symmetric_structure>(c.data(), 3), -1.0,
                                linb::transpose(x), 2.0);
  // k counts the packed entries across columns, so it is declared in the outer loop and advances
  // with i but is not reset with j.
  for (long j = 0, k = 0; j < 3; ++j)
    for (long i = j; i < 3; ++i, ++k)
      EXPECT_NEAR(c(k), 2.0 * original(k) - testkit::product_element(x, true, x, false, 4, i, j), 1e-14);
}

TEST(product, rank_update_from_a_transposed_factor_into_the_lower_triangle) {
  // The same X and the same starting triangle as in the packed test, now in full storage: both
  // must give 2 C - X^T X.
  auto x = testkit::random_owner(4, 3, 17); // X is k x n with k = 4, n = 3
  auto c = matrix_of({{1, nan, nan}, {2, 4, nan}, {3, 5, 6}});
  auto original = c;
  inplace_symmetric_rank_update(c.as<linb::symmetric_structure>(), -1.0, linb::transpose(x), 2.0);
  for (long j = 0; j < 3; ++j)
    for (long i = j; i < 3; ++i)
      EXPECT_NEAR(c(i, j), 2.0 * original(i, j) - testkit::product_element(x, true, x, false, 4, i, j), 1e-14);
  EXPECT_TRUE(std::isnan(c(0, 2))); // only the lower triangle is written
}

TEST(product, rank_update_from_a_stored_factor_into_the_lower_triangle) {
  // Stored untransposed, so the update is A A^T and the sum runs over the 4 columns of A, where
  // the transposed case sums over the rows of X.
  auto a = testkit::random_owner(3, 4, 19); // A is n x k with n = 3, k = 4
  auto c = matrix_of({{1, nan, nan}, {2, 4, nan}, {3, 5, 6}});
  auto original = c;
  inplace_symmetric_rank_update(c.as<linb::symmetric_structure>(), -1.0, a.cview(), 2.0);
  for (long j = 0; j < 3; ++j)
    for (long i = j; i < 3; ++i)
      EXPECT_NEAR(c(i, j), 2.0 * original(i, j) - testkit::product_element(a, false, a, true, 4, i, j), 1e-14);
  EXPECT_TRUE(std::isnan(c(0, 2))); // only the lower triangle is written
}

TEST(product, packed_kernels_through_their_structures) {
  // A = [[2,1,0],[1,3,-1],[0,-1,4]], B = [[1,-2,.5],[-2,0,1],[.5,1,2]] packed.
  n_array<double, 1> a{2, 1, 0, 3, -1, 4};
  n_array<double, 1> b{1, -2, 0.5, 0, 1, 2};
  // The entries of B strictly below the diagonal, by columns. The view over them supplies a zero
  // diagonal, so the second product is A times B with its diagonal 1, 0, 2 replaced by zeros.
  n_array<double, 1> b_strict{-2, 0.5, 1};
  lint::p_matrix_view<double const, linb::symmetric_structure> pa(a.data(), 3), pb(b.data(), 3);
  n_array<double, 2> c(shape<2>{3, 3}, 0.0);
  inplace_product(c, 1.0, pa, pb, 0.0);
  n_array<double, 2> cz(shape<2>{3, 3}, 0.0);
  lint::pdx_matrix_view<double, linb::dx_symmetric_structure<bast::matrix_diagonal_fill_t::zero>> pz(b_strict.data(),
                                                                                                       3);
  inplace_product(cz, 1.0, pa, pz, 0.0);
  for (long j = 0; j < 3; ++j) {
    for (long i = 0; i < 3; ++i) {
      // The reference sums read both triangles through the views, so they rely on element access
      // mirroring across the diagonal as well as on the kernels.
      double s = 0, sz = 0;
      for (long l = 0; l < 3; ++l) {
        s += pa(i, l) * pb(l, j);
        sz += pa(i, l) * pz(l, j);
      }
      EXPECT_NEAR(c(i, j), s, 1e-14);
      EXPECT_NEAR(cz(i, j), sz, 1e-14);
    }
  }
  n_array<double, 1> square(shape<1>{6}, nan), rank2(shape<1>{6}, nan);
  inplace_square(lint::p_matrix_view<double, linb::symmetric_structure>(square.data(), 3), 1.0, pa, 0.0);
  // The rank-2 update gives A B + B A, which is symmetric though A B alone is not. Entry (1, 0): A
  // B gives 1 - 6 - 0.5 = -5.5 and B A gives -4, together -9.5.
  inplace_symmetric_rank2_update(lint::p_matrix_view<double, linb::symmetric_structure>(rank2.data(), 3), 1.0, pa,
                                 pb, 0.0);
  lint::p_matrix_view<double, linb::symmetric_structure> ps(square.data(), 3), pr(rank2.data(), 3);
  for (long j = 0; j < 3; ++j) {
    for (long i = j; i < 3; ++i) {
      double aa = 0, ab = 0;
      for (long l = 0; l < 3; ++l) {
        aa += pa(i, l) * pa(l, j);
        ab += pa(i, l) * pb(l, j) + pb(i, l) * pa(l, j);
      }
      EXPECT_NEAR(ps(i, j), aa, 1e-14);
      EXPECT_NEAR(pr(i, j), ab, 1e-14);
    }
  }
}

TEST(product, cholesky_product_writes_both_triangles) {
  // NaN below the diagonal: the factor must be read from its upper triangle alone.
  auto u = matrix_of({{2, 1, -1}, {nan, 3, 2}, {nan, nan, 1}});
  n_array<double, 2> c(shape<2>{3, 3}, nan);
  inplace_cholesky_product(c.as<linb::symmetric_structure>(), u.as<linb::upper_triangular_structure>());
  // numpy: U^T U
  auto expected = matrix_of({{4, 2, -2}, {2, 10, 5}, {-2, 5, 6}});
  // Reads the raw storage by columns over the full square. As C started as NaN, a triangle left
  // unwritten would fail here. Entry (1, 2) is 1*(-1) + 3*2 = 5.
  for (long j = 0; j < 3; ++j)
    for (long i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(c.data()[i + 3 * j], expected(i, j)) << i << "," << j;
}

TEST(product, taylor_terms) {
  n_array<double, 1> g{1, 0}, p{1, 1};
  auto h = matrix_of({{2, 0}, {0, 2}});
  auto sym = h.as<linb::symmetric_structure>();
  // The value is g.p + p^T H p / 2 = 1 + 4 / 2 = 3, whereas the second-order term below comes
  // without the factor 1/2, as 4. Small integers make exact comparison possible.
  EXPECT_EQ(taylor_evaluate(g, sym, p), 3.0);
  EXPECT_EQ(compute_taylor_term2(sym, p), 4.0);
  double t1 = 0, t2 = 0;
  compute_taylor_terms12(t1, t2, g, sym, p);
  EXPECT_EQ(t1, 1.0);
  EXPECT_EQ(t2, 4.0);
}

TEST(product, empty_operands_with_unit_leading_dimensions) {
  // BLAS demands a leading dimension of at least 1 even for an empty matrix, so the row count 0
  // cannot serve as one. The triple product has nothing to compare; it is enough that the call
  // returns.
  n_array<double, 2> empty(shape<2>{0, 0});
  n_array<double, 2> c(shape<2>{0, 0});
  inplace_symmetric_triple_product(1.0, n_array_view<double const, 2>(empty.data(), 0, 0),
                                   empty.as<linb::symmetric_structure>(), 0.0, c.as<linb::symmetric_structure>());
  n_array<double, 1> none(shape<1>{0});
  EXPECT_EQ(taylor_evaluate(none, empty.as<linb::symmetric_structure>(), none), 0.0);
}

// The rows x columns block at (1, 2) of a larger random matrix: its column
// stride exceeds its row count, so the products must pass the view's leading
// dimension on.
n_array_subview<double, 2> inner_block(n_array<double, 2>& storage, long rows, long columns) {
  // The block is a view into storage, so writing through it changes the larger matrix, which must
  // outlive it.
  return storage.view().block(1, 2, rows, columns);
}

TEST(product, view_products_of_strided_operands_agree_with_plain_sums) {
  auto sa = testkit::random_owner(6, 7, 1), sb = testkit::random_owner(7, 8, 2), sc = testkit::random_owner(6, 8, 3);
  auto sat = testkit::random_owner(6, 6, 4);
  long m = 4, k = 3, n = 5;
  auto a = inner_block(sa, m, k);        // m x k
  auto b = inner_block(sb, k, n);        // k x n
  auto at = inner_block(sat, k, m);      // k x m, used as A^T
  auto c = inner_block(sc, m, n);
  // An owning copy of the block: beta is not 0, so the expected values need C as it was before the
  // call.
  n_array<double, 2> c0(c);
  double alpha = 1.5, beta = -0.5;
  inplace_product(c, alpha, a, b, beta);
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < m; ++i)
      EXPECT_NEAR(c(i, j), alpha * testkit::product_element(a, false, b, false, k, i, j) + beta * c0(i, j), 1e-14);

  // The last product overwrote C; without this reset beta would scale that result instead of C0.
  c.assign(c0);
  inplace_product(c, alpha, linb::transpose(at), b, beta);
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < m; ++i)
      EXPECT_NEAR(c(i, j), alpha * testkit::product_element(at, true, b, false, k, i, j) + beta * c0(i, j), 1e-14);

  // A^T B^T with both operands stored transposed.
  auto sbt = testkit::random_owner(7, 6, 7);
  auto btt = inner_block(sbt, n, k);     // n x k, used as B^T
  c.assign(c0);
  inplace_product(c, alpha, linb::transpose(at), linb::transpose(btt), beta);
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < m; ++i)
      EXPECT_NEAR(c(i, j), alpha * testkit::product_element(at, true, btt, true, k, i, j) + beta * c0(i, j), 1e-14);

  // Lower triangles: A B'^T with B' = b^T's shape (m x k), and A^T B''.
  auto sd = testkit::random_owner(6, 7, 5);
  auto bt = inner_block(sd, m, k);
  auto ss = testkit::random_owner(6, 7, 6);
  auto lower = inner_block(ss, m, m).as<linb::symmetric_structure>();
  // Copied from the plain block, not from the symmetric view, so that the stored upper triangle is
  // kept for the check that it does not change.
  n_array<double, 2> lower0(inner_block(ss, m, m));
  inplace_product(lower, alpha, a, linb::transpose(bt), beta);
  for (long j = 0; j < m; ++j) {
    for (long i = 0; i < m; ++i) {
      // A B'^T is not symmetric in itself. The symmetric destination selects the lower triangle of
      // the general product, and entries above the diagonal must keep their old values.
      double expected = i >= j ? alpha * testkit::product_element(a, false, bt, true, k, i, j) + beta * lower0(i, j)
                               : lower0(i, j);
      EXPECT_NEAR(inner_block(ss, m, m)(i, j), expected, 1e-14) << i << "," << j;
    }
  }
  // Lies over the same storage as bt with another shape, which is harmless as both are read and
  // not written.
  auto bk = inner_block(sd, k, m);
  inner_block(ss, m, m).assign(lower0);
  inplace_product(lower, alpha, linb::transpose(at), bk, 0.0);
  for (long j = 0; j < m; ++j)
    for (long i = j; i < m; ++i)
      EXPECT_NEAR(lower(i, j), alpha * testkit::product_element(at, true, bk, false, k, i, j), 1e-14);

  // y = alpha S x + beta y for a symmetric S read from its lower triangle,
  // x and y strided.
  auto sym = inner_block(ss, m, m).as<linb::symmetric_structure>();
  // Four values at even positions, with 9 in the three gaps between them; y0 repeats the four
  // values of y for the expected sum.
  n_array<double, 1> xs{1, 9, -2, 9, 0.5, 9, 3}, ys{2, 9, 1, 9, -1, 9, 4};
  n_array<double, 1> y0{2, 1, -1, 4};
  inplace_product(n_array_subview<double, 1>(ys.data(), m, 2), alpha, n_array_subview<double const, 2,
                  linb::symmetric_structure>(sym), n_array_subview<double const, 1>(xs.data(), m, 2), beta);
  for (long i = 0; i < m; ++i) {
    double s = 0.0;
    for (long l = 0; l < m; ++l) s += sym(i, l) * xs(2 * l);
    EXPECT_NEAR(ys(2 * i), alpha * s + beta * y0(i), 1e-14);
    // The storage ends at entry 6, the last value, so there is no gap after it to look at.
    if (i + 1 < m) {
      EXPECT_EQ(ys(2 * i + 1), 9.0);
    }
  }
}

TEST(product, triangular_left_products) {
  auto sl = testkit::random_owner(6, 7, 7), sb = testkit::random_owner(6, 7, 8);
  long m = 4, n = 3;
  auto l = inner_block(sl, m, m);
  // Garbage above the diagonal is never read.
  for (long j = 1; j < m; ++j)
    for (long i = 0; i < j; ++i) l(i, j) = nan;
  auto b = inner_block(sb, m, n);
  // The product replaces B in place while each result entry depends on several old ones, so the
  // reference sums need the original.
  n_array<double, 2> b0(b);
  auto lower = n_array_subview<double const, 2, linb::lower_triangular_structure>(
      l.as<linb::lower_triangular_structure>());
  inplace_left_product(lower, 2.0, b);
  for (long j = 0; j < n; ++j) {
    for (long i = 0; i < m; ++i) {
      double s = 0.0;
      // The sum stops at the diagonal: row i of L has entries in columns 0 to i.
      for (long r = 0; r <= i; ++r) s += l(i, r) * b0(r, j);
      EXPECT_NEAR(b(i, j), 2.0 * s, 1e-14);
    }
  }
  b.assign(b0);
  inplace_left_product(linb::transpose(lower), 1.0, b);
  for (long j = 0; j < n; ++j) {
    for (long i = 0; i < m; ++i) {
      double s = 0.0;
      // For L^T the sum starts at the diagonal instead, and l(r, i) with r >= i still addresses
      // the lower triangle.
      for (long r = i; r < m; ++r) s += l(r, i) * b0(r, j);
      EXPECT_NEAR(b(i, j), s, 1e-14);
    }
  }
}

TEST(product, sparse_left_operand) {
  // [[1, 0, 2], [0, 0, 0], [0, 3, 0]] times B (3 x 2).
  sparse_matrix<double> a(3, 3, n_array<double, 1>{1, 2, 3}, n_array<long, 1>{0, 2, 1},
                          n_array<long, 1>{0, 2, 2, 3});
  auto b = matrix_of({{1, 2}, {3, 4}, {5, 6}});
  auto c = matrix_of({{1, 1}, {1, 1}, {1, 1}});
  // Entry (0, 0) is 2 * (1*1 + 2*5) + 1 = 23; the empty row 1 keeps its 1 from beta C.
  inplace_product(c, 2.0, a, b, 1.0);
  // numpy: 2 A @ B + 1
  auto expected = matrix_of({{23, 29}, {1, 1}, {19, 25}});
  for (long j = 0; j < 2; ++j)
    for (long i = 0; i < 3; ++i) EXPECT_EQ(c(i, j), expected(i, j));

  // Without entries there is no library handle: C = beta C.
  sparse_matrix<double> zero(3, 3, n_array<double, 1>(shape<1>{0}), n_array<long, 1>(shape<1>{0}),
                             n_array<long, 1>{0, 0, 0, 0});
  ASSERT_EQ(zero.handle().handle(), nullptr);
  // C still holds the previous result, so the expected value is half of that.
  inplace_product(c, 2.0, zero, b, 0.5);
  for (long j = 0; j < 2; ++j)
    for (long i = 0; i < 3; ++i) EXPECT_EQ(c(i, j), 0.5 * expected(i, j));
  // Beta = 0 over NaN: the destination must be set to zero even though the operand contributes no
  // entries.
  n_array<double, 2> filled(shape<2>{3, 2}, nan);
  inplace_product(filled, 1.0, zero, b, 0.0);
  for (long k = 0; k < filled.size(); ++k) EXPECT_EQ(filled[k], 0.0);
}

// An empty inner dimension leaves beta C: 0 when beta is 0 (over NaN), twice
// C when beta is 2; the upper triangle of a symmetric result stays as it was.
TEST(product, empty_inner_dimension_leaves_beta_times_the_destination) {
  n_array<double, 2> a(shape<2>{3, 0}), at(shape<2>{0, 3}), b(shape<2>{0, 2}), bt(shape<2>{3, 0});
  n_array<double, 2> b2(shape<2>{2, 0});
  n_array<double, 1> x(shape<1>{0});
  for (double beta : {0.0, 2.0}) {
    // NaN shows whether beta = 0 is applied as an assignment, since 0 * NaN stays NaN; with beta =
    // 2 the start 1.5 must become 3.
    double start = beta == 0.0 ? nan : 1.5;
    double expected = beta == 0.0 ? 0.0 : 3.0;
    n_array<double, 2> c(shape<2>{3, 2}, start), cs(shape<2>{3, 3}, start);
    n_array<double, 1> y(shape<1>{3}, start);
    // Takes the plain array, not its symmetric view, so that the entries above the diagonal are
    // seen as stored. An untouched NaN needs isnan, because NaN is not equal to itself.
    auto each = [&](auto const& array, bool lower_only) {
      for (long j = 0; j < array.extent(1); ++j)
        for (long i = 0; i < array.extent(0); ++i) {
          bool written = !lower_only || i >= j;
          double v = array(i, j);
          if (written) EXPECT_EQ(v, expected) << i << "," << j;
          else if (beta != 0.0) EXPECT_EQ(v, start);
          else EXPECT_TRUE(std::isnan(v));
        }
    };
    inplace_product(c, 1.0, a, b, beta);
    each(c, false);
    // Restores the start before the next form; otherwise beta = 2 would turn the 3 into 6.
    c = start;
    inplace_product(c, 1.0, linb::transpose(at), b, beta);
    each(c, false);
    c = start;
    // The block covers the whole of C, which sends the same case through a subview destination.
    inplace_product(c.view().block(0, 0, 3, 2), 1.0, a, linb::transpose(b2), beta);
    each(c, false);
    inplace_product(cs.view().as<linb::symmetric_structure>(), 1.0, a, linb::transpose(bt), beta);
    each(cs, true);
    cs = start;
    inplace_product(cs.view().as<linb::symmetric_structure>(), 1.0, linb::transpose(at), at, beta);
    each(cs, true);
    inplace_product(y, 1.0, a, x, beta);
    for (long i = 0; i < 3; ++i) EXPECT_EQ(y(i), expected);
    y = start;
    inplace_product(y, 1.0, linb::transpose(at), x, beta);
    for (long i = 0; i < 3; ++i) EXPECT_EQ(y(i), expected);
  }
  // Empty destinations are left alone, whatever the operands.
  n_array<double, 2> none(shape<2>{0, 3});
  // The inner dimension is 4 here, so it is the missing rows that leave nothing to do. These two
  // calls have no result to compare and must simply return, the second with a null triangular
  // operand.
  inplace_product(none, 1.0, n_array<double, 2>(shape<2>{0, 4}), testkit::random_owner(4, 3, 9), 0.0);
  inplace_left_product(n_array_subview<double const, 2, linb::lower_triangular_structure>(
                           n_array_view<double const, 2, linb::lower_triangular_structure>(nullptr, 0, 0)),
                       1.0, none);
}

} // namespace
} // namespace telka::linp
