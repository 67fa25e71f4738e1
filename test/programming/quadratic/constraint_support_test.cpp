#include "programming/quadratic/constraint_support.hpp"
#include "programming/quadratic/hessian_support.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "n_array/n_array.hpp"
#include "programming/quadratic/step_computation.hpp"

namespace telka::prgq {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// n = 7 rows, m = 9 columns in the shape of an elastic program's normals:
// two leading rows of the step's variables, one slack row per column, a
// column that is zero throughout, one with a -0 entry and one dense column.
// The nonzero entries span ten orders of magnitude so that the sums cancel
// and any change of their order or terms would show in the last bits.
n_array<double, 2> sparse_normals() {
  long n = 7, m = 9;
  n_array<double, 2> a(n, m);
  a.view().flat() = 0.0;
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (long d = 0; d < m; ++d) {
    if (d == 4) continue; // all zero
    a(0, d) = unit(rng) * 1e5;
    a(1, d) = unit(rng) * 1e-5;
    a(2 + d % 5, d) = -1.0;
  }
  a(0, 6) = -0.0;
  for (long r = 0; r < n; ++r) a(r, 8) = unit(rng) * std::pow(10.0, static_cast<double>(r - 3));
  return a;
}

TEST(ConstraintSupportTest, ListsTheNonzeroRowsOfEachColumnInOrder) {
  auto scope = make_scoped_allocator();
  auto a = sparse_normals();
  auto support = compute_constraint_support(scope, a.cview());
  ASSERT_EQ(support.offsets.extent(0), a.columns() + 1);
  for (long d = 0; d < a.columns(); ++d) {
    std::vector<long> expected;
    for (long r = 0; r < a.rows(); ++r)
      if (a(r, d) != 0.0) expected.push_back(r);
    std::vector<long> listed(support.rows.begin() + support.offsets(d), support.rows.begin() + support.offsets(d + 1));
    EXPECT_EQ(listed, expected) << "column " << d;
  }
  EXPECT_EQ(support.offsets(5) - support.offsets(4), 0); // the zero column
  EXPECT_EQ(support.offsets(7) - support.offsets(6), 2); // -0 is no entry
}

// The sums over the support are the dense plain sums, bit for bit: the
// left-out terms are exact zeros. A non-finite vector takes the dense sums,
// whose NaN (0 times inf) the caller relies on.
TEST(ConstraintSupportTest, NormalProductsEqualTheDenseSumsBitForBit) {
  auto scope = make_scoped_allocator();
  auto a = sparse_normals();
  auto support = compute_constraint_support(scope, a.cview());
  constraint_support dense{};
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  n_array<double, 1> v(a.rows());
  for (int trial = 0; trial < 50; ++trial) {
    for (long r = 0; r < a.rows(); ++r) v(r) = unit(rng) * std::pow(10.0, static_cast<double>(trial % 9 - 4));
    if (trial % 7 == 0) v(3) = -0.0;
    for (long d = 0; d < a.columns(); ++d) {
      auto sparse_sum = multiply_normal(a.cview(), support, d, v.cview(), true);
      auto dense_sum = multiply_normal(a.cview(), dense, d, v.cview(), true);
      EXPECT_EQ(std::signbit(sparse_sum.value), std::signbit(dense_sum.value));
      EXPECT_EQ(sparse_sum.value, dense_sum.value) << "trial " << trial << " column " << d;
      EXPECT_EQ(sparse_sum.magnitude, dense_sum.magnitude);
    }
  }
  v(5) = inf;
  ASSERT_FALSE(is_finite_vector(v.cview()));
  auto product = multiply_normal(a.cview(), support, 0, v.cview(), is_finite_vector(v.cview()));
  EXPECT_TRUE(std::isnan(product.value)); // a(5, 0) is 0: 0 * inf
}

TEST(ConstraintSupportTest, RatioTestIsTheSameWithAndWithoutTheSupport) {
  auto scope = make_scoped_allocator();
  auto a = sparse_normals();
  long n = a.rows(), m = a.columns(), m1 = 3;
  n_array<double, 1> g(n), x(n), direction(n), upper(m - m1);
  n_array<double, 2, linb::symmetric_structure> h(n, n);
  n_array<double, 2> bounds(2, m1);
  h.view().flat() = 0.0;
  for (long i = 0; i < n; ++i) h(i, i) = 1.0;
  g.view() = 0.0;
  x.view() = 0.0;
  for (long d = 0; d < m1; ++d) {
    bounds(0, d) = -1.0 - static_cast<double>(d);
    bounds(1, d) = 2.0 + static_cast<double>(d);
  }
  for (long d = m1; d < m; ++d) upper(d - m1) = 0.5 * static_cast<double>(d);
  quadratic_program program{g.cview(), h.cview(), a.cview(), bounds.cview(), upper.cview()};
  auto support = compute_constraint_support(scope, a.cview());
  n_array<long, 1> inactive(m);
  n_array<double, 1> values(m);
  for (long d = 0; d < m; ++d) {
    inactive(d) = m - 1 - d;
    values(d) = 0.0;
  }
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    for (long r = 0; r < n; ++r) direction(r) = unit(rng) * std::pow(10.0, static_cast<double>(trial % 5 - 2));
    if (trial % 11 == 0) direction(trial % n) = 0.0;
    if (trial == 199) direction(4) = inf;
    candidate_step_descriptor with{.x = x.cview(),
                                   .gradient = g.cview(),
                                   .program = &program,
                                   .inactive = inactive.cview(),
                                   .inactive_values = values.cview(),
                                   .maximum_step = inf,
                                   .direction = direction.cview(),
                                   .support = support};
    auto without = with;
    without.support = {};
    auto s = line_search(with);
    auto t = line_search(without);
    EXPECT_EQ(s.step, t.step) << "trial " << trial;
    EXPECT_EQ(s.sign, t.sign);
    EXPECT_EQ(s.position, t.position);
  }
}

// An elastic program's Hessian: a curved 3 x 3 block of the step's
// variables (entries across ten orders of magnitude, one of them -0) and
// zero rows and columns for the slacks.
n_array<double, 2, linb::symmetric_structure> elastic_hessian(long n) {
  n_array<double, 2, linb::symmetric_structure> h(n, n);
  h.view().flat() = 0.0;
  h(0, 0) = 2.5e6;
  h(1, 0) = -3.25e1;
  h(1, 1) = 7.0e-4;
  h(2, 0) = -0.0;
  h(2, 1) = 1.5e-3;
  h(2, 2) = 4.0;
  h(n - 1, 1) = 0.125; // one slack coupled to the block
  return h;
}

TEST(HessianSupportTest, ListsBothTrianglesOfEachColumn) {
  auto scope = make_scoped_allocator();
  long n = 9;
  auto h = elastic_hessian(n);
  auto support = compute_hessian_support(scope, h.cview());
  ASSERT_EQ(support.offsets.extent(0), n + 1);
  std::vector<std::vector<long>> expected = {{0, 1}, {0, 1, 2, 8}, {1, 2}, {}, {}, {}, {}, {}, {1}};
  for (long j = 0; j < n; ++j) {
    std::vector<long> listed(support.rows.begin() + support.offsets(j), support.rows.begin() + support.offsets(j + 1));
    EXPECT_EQ(listed, expected[static_cast<std::size_t>(j)]) << "column " << j;
  }
}

// |s|^T |H| |s| over the support is the dense sum bit for bit; a non-finite
// s takes the dense sum (0 times inf is NaN).
TEST(HessianSupportTest, MagnitudeCurvatureEqualsTheDenseSumBitForBit) {
  auto scope = make_scoped_allocator();
  long n = 9;
  auto h = elastic_hessian(n);
  auto support = compute_hessian_support(scope, h.cview());
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  n_array<double, 1> s(n);
  for (int trial = 0; trial < 100; ++trial) {
    for (long i = 0; i < n; ++i) s(i) = unit(rng) * std::pow(10.0, static_cast<double>(trial % 7 - 3));
    if (trial % 5 == 0) s(trial % n) = -0.0;
    double sparse = compute_magnitude_curvature(h.cview(), support, s.cview(), true);
    double dense = compute_magnitude_curvature(h.cview(), {}, s.cview(), true);
    EXPECT_EQ(sparse, dense) << "trial " << trial;
  }
  s(4) = inf;
  EXPECT_TRUE(std::isnan(compute_magnitude_curvature(h.cview(), support, s.cview(), is_finite_vector(s.cview()))));
}

} // namespace
} // namespace telka::prgq
