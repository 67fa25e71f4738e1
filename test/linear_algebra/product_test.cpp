#include "linear_algebra/product/product.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "linear_algebra/linear_algebra_test_support.hpp"

namespace telka::linp {
namespace {

using test::matrix_of;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

template <class A, class B>
void expect_lower_equal(A const& actual, B const& expected, long n, double tolerance = 1e-13) {
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) EXPECT_NEAR(actual(i, j), expected(i, j), tolerance) << i << "," << j;
}

// Operands of the numpy references below.
struct numpy_operands {
  n_array<double, 2> b = matrix_of({{1, 2}, {0, -1}, {3, 1}});
  n_array<double, 2> a = matrix_of({{2, nan}, {1, 3}});
  n_array<double, 2> c0 = matrix_of({{1, nan, nan}, {0.5, 2, nan}, {-1, 1, 3}});
};

TEST(ProductTest, GeneralProductsAgreeWithNumpy) {
  auto g = matrix_of({{1, -1, 2}, {0, 1, 1}});
  auto h = matrix_of({{2, 0, 1}, {1, 1, 0}, {0, -1, 3}, {1, 2, 1}});
  n_array<double, 2> c(shape<2>{2, 4}, nan);
  inplace_product(c, 1.5, g, linb::transpose(h), 0.0);
  // numpy: 1.5 * G @ H.T
  auto expected = matrix_of({{6, 0, 10.5, 1.5}, {1.5, 1.5, 3, 4.5}});
  for (long j = 0; j < 4; ++j)
    for (long i = 0; i < 2; ++i) EXPECT_DOUBLE_EQ(c(i, j), expected(i, j));

  // y = H^T x (numpy: (3, 0, 0)) into every second entry of a longer vector.
  n_array<double, 1> x{1, 2, 0, -1};
  n_array<double, 1> storage{9, 9, 9, 9, 9, 9};
  n_array_subview<double, 1> y(storage.data(), 3, 2);
  inplace_product(y, 1.0, linb::transpose(h), x, 0.0);
  EXPECT_EQ(storage(0), 3);
  EXPECT_EQ(storage(1), 9);
  EXPECT_EQ(storage(2), 0);
  EXPECT_EQ(storage(4), 0);

  n_array<double, 1> z{1, 1};
  inplace_product(n_array_subview<double, 1>(z), 2.0, g, n_array<double, 1>{1, 0, 1}, -1.0);
  EXPECT_EQ(z(0), 5);
  EXPECT_EQ(z(1), 1);
}

TEST(ProductTest, SymmetricLeftOperandAndAllocatingForms) {
  auto s = matrix_of({{4, nan, nan}, {1, 5, nan}, {2, 3, 6}});
  auto h = matrix_of({{2, 0, 1}, {1, 1, 0}, {0, -1, 3}, {1, 2, 1}});
  auto sym = s.as<linb::symmetric_structure>();
  n_array<double, 2> ht(shape<2>{3, 4});
  for (long j = 0; j < 4; ++j)
    for (long i = 0; i < 3; ++i) ht(i, j) = h(j, i);
  // numpy: S @ H.T
  auto expected = matrix_of({{10, 5, 5, 8}, {5, 6, 4, 14}, {10, 5, 15, 14}});
  n_array<double, 2> c(shape<2>{3, 4}, nan);
  inplace_product(c, 1.0, sym, ht, 0.0);
  auto scope = make_scoped_allocator();
  auto allocated = product(scope, 1.0, sym, ht);
  auto with_transpose = product(scope, 2.0, ht, linb::transpose(ht));
  for (long j = 0; j < 4; ++j) {
    for (long i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(c(i, j), expected(i, j));
      EXPECT_DOUBLE_EQ(allocated(i, j), expected(i, j));
    }
  }
  ASSERT_EQ(with_transpose.rows(), 3);
  ASSERT_EQ(with_transpose.columns(), 3);
  for (long j = 0; j < 3; ++j)
    for (long i = 0; i < 3; ++i)
      EXPECT_DOUBLE_EQ(with_transpose(i, j), 2.0 * test::product_element(ht, false, ht, true, 4, i, j));
  auto v = product(scope, 2.0, sym, n_array<double, 1>{1, -1, 2});
  EXPECT_EQ(v(0), 14);
  EXPECT_EQ(v(1), 4);
  EXPECT_EQ(v(2), 22);
}

TEST(ProductTest, TripleProductsInBothFormsAgreeWithNumpy) {
  numpy_operands o;
  // numpy: 2 B A B^T + 0.5 C0
  auto expected = matrix_of({{36.5, -13.75, 37.5}, {-13.75, 7, -11.5}, {37.5, -11.5, 55.5}});
  auto c = o.c0;
  inplace_symmetric_triple_product(2.0, o.b, o.a.as<linb::symmetric_structure>(), 0.5,
                                   c.as<linb::symmetric_structure>());
  expect_lower_equal(c, expected, 3);
  EXPECT_TRUE(std::isnan(c(0, 2))); // only the lower triangle is written

  n_array<double, 2> bt(shape<2>{2, 3});
  for (long j = 0; j < 3; ++j)
    for (long i = 0; i < 2; ++i) bt(i, j) = o.b(j, i);
  auto c2 = o.c0;
  inplace_symmetric_triple_product(2.0, linb::transpose(bt), o.a.as<linb::symmetric_structure>(), 0.5,
                                   c2.as<linb::symmetric_structure>());
  expect_lower_equal(c2, expected, 3);
}

TEST(ProductTest, RankUpdateWithADiagonal) {
  numpy_operands o;
  n_array<double, 1> d{1.5, -2};
  auto c = o.c0;
  inplace_symmetric_rank_update(c.as<linb::symmetric_structure>(), 2.0, d, o.b, 0.5);
  // numpy: 2 B diag(d) B^T + 0.5 C0
  expect_lower_equal(c, matrix_of({{-12.5, 8.25, 0.5}, {8.25, -3, 4.5}, {0.5, 4.5, 24.5}}), 3);

  // d = (1, 1) is alpha B B^T + beta C.
  n_array<double, 1> ones{1, 1};
  auto c1 = o.c0;
  inplace_symmetric_rank_update(c1.as<linb::symmetric_structure>(), 2.0, ones, o.b, 0.5);
  for (long j = 0; j < 3; ++j)
    for (long i = j; i < 3; ++i)
      EXPECT_NEAR(c1(i, j), 2.0 * test::product_element(o.b, false, o.b, true, 2, i, j) + 0.5 * o.c0(i, j), 1e-14);
}

TEST(ProductTest, PackedRankUpdateFromATransposedFactor) {
  auto x = test::random_owner(4, 3, 17); // X is k x n with k = 4, n = 3
  n_array<double, 1> c{1, 2, 3, 4, 5, 6};
  auto original = c;
  inplace_symmetric_rank_update(lint::p_matrix_view<double, linb::symmetric_structure>(c.data(), 3), -1.0,
                                linb::transpose(x), 2.0);
  for (long j = 0, k = 0; j < 3; ++j)
    for (long i = j; i < 3; ++i, ++k)
      EXPECT_NEAR(c(k), 2.0 * original(k) - test::product_element(x, true, x, false, 4, i, j), 1e-14);
}

TEST(ProductTest, RankUpdateFromATransposedFactorIntoTheLowerTriangle) {
  auto x = test::random_owner(4, 3, 17); // X is k x n with k = 4, n = 3
  auto c = matrix_of({{1, nan, nan}, {2, 4, nan}, {3, 5, 6}});
  auto original = c;
  inplace_symmetric_rank_update(c.as<linb::symmetric_structure>(), -1.0, linb::transpose(x), 2.0);
  for (long j = 0; j < 3; ++j)
    for (long i = j; i < 3; ++i)
      EXPECT_NEAR(c(i, j), 2.0 * original(i, j) - test::product_element(x, true, x, false, 4, i, j), 1e-14);
  EXPECT_TRUE(std::isnan(c(0, 2))); // only the lower triangle is written
}

TEST(ProductTest, PackedKernelsThroughTheirStructures) {
  // A = [[2,1,0],[1,3,-1],[0,-1,4]], B = [[1,-2,.5],[-2,0,1],[.5,1,2]] packed.
  n_array<double, 1> a{2, 1, 0, 3, -1, 4};
  n_array<double, 1> b{1, -2, 0.5, 0, 1, 2};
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

TEST(ProductTest, CholeskyProductWritesBothTriangles) {
  auto u = matrix_of({{2, 1, -1}, {nan, 3, 2}, {nan, nan, 1}});
  n_array<double, 2> c(shape<2>{3, 3}, nan);
  inplace_cholesky_product(c.as<linb::symmetric_structure>(), u.as<linb::upper_triangular_structure>());
  // numpy: U^T U
  auto expected = matrix_of({{4, 2, -2}, {2, 10, 5}, {-2, 5, 6}});
  for (long j = 0; j < 3; ++j)
    for (long i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(c.data()[i + 3 * j], expected(i, j)) << i << "," << j;
}

TEST(ProductTest, TaylorTerms) {
  n_array<double, 1> g{1, 0}, p{1, 1};
  auto h = matrix_of({{2, 0}, {0, 2}});
  auto sym = h.as<linb::symmetric_structure>();
  EXPECT_EQ(taylor_evaluate(g, sym, p), 3.0);
  EXPECT_EQ(compute_taylor_term2(sym, p), 4.0);
  double t1 = 0, t2 = 0;
  compute_taylor_terms12(t1, t2, g, sym, p);
  EXPECT_EQ(t1, 1.0);
  EXPECT_EQ(t2, 4.0);
}

TEST(ProductTest, EmptyOperandsWithUnitLeadingDimensions) {
  n_array<double, 2> empty(shape<2>{0, 0});
  n_array<double, 2> c(shape<2>{0, 0});
  inplace_symmetric_triple_product(1.0, n_array_view<double const, 2>(empty.data(), 0, 0),
                                   empty.as<linb::symmetric_structure>(), 0.0, c.as<linb::symmetric_structure>());
  n_array<double, 1> none(shape<1>{0});
  EXPECT_EQ(taylor_evaluate(none, empty.as<linb::symmetric_structure>(), none), 0.0);
}

} // namespace
} // namespace telka::linp
