#include "linear_algebra/product/pairwise_products.hpp"

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "n_array/type/n_array_view.hpp"
#include "testing/dense_matrices.hpp"
#include "testing/rounding.hpp"

namespace telka::linp {
namespace {

struct form_case {
  long p, n, rows;
};

void PrintTo(form_case const& c, std::ostream* out) { *out << "p=" << c.p << " n=" << c.n << " rows=" << c.rows; }

// Variable counts of one, a few and a model's 51 (1326 pairs, blocks of 96
// observations), observation counts below, at and across the blocks, and
// one case large enough for the blocks to be shared out to several threads
// when the library has them.
class pairwise_forms : public ::testing::TestWithParam<form_case> {};

// Each term b x_e x_h is two products, and n terms summed in any order: the
// error is at most gamma_(terms+2) times the sum of the terms' magnitudes
// (u = 2^-53).
double gamma_bound(long terms) { return testkit::gamma(terms + 2); }

// Every operand a strided view (leading dimensions past the rows): the forms
// against the sums over the pairs of b times x_e x_h in long double, and
// nothing outside the rows written.
TEST_P(pairwise_forms, are_the_forms_of_the_columns) {
  auto [p, n, rows] = GetParam();
  long pairs = p * (p + 1) / 2, ldx = p + 2, ldb = rows + 1, ldo = rows + 3;
  auto x = testkit::random_matrix<double>(ldx, n, 17 + static_cast<unsigned>(p));
  auto b = testkit::random_matrix<double>(ldb, pairs, 29 + static_cast<unsigned>(rows));
  double const nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> out(static_cast<std::size_t>(ldo * n + 1), nan);
  inplace_pairwise_forms(n_array_subview<double, 2>(out.data(), {rows, n}, {1, ldo}),
                         n_array_subview<double const, 2>(b.data(), {rows, pairs}, {1, ldb}),
                         n_array_subview<double const, 2>(x.data(), {p, n}, {1, ldx}));
  for (long i = 0; i < n; ++i) {
    for (long r = 0; r < ldo; ++r) {
      double got = out[static_cast<std::size_t>(r + i * ldo)];
      if (r >= rows) {
        EXPECT_TRUE(std::isnan(got)) << "padding " << r << ", " << i;
        continue;
      }
      long double exact = 0.0L, magnitude = 0.0L;
      for (long e = 0, f = 0; e < p; ++e)
        for (long h = e; h < p; ++h, ++f) {
          long double term = static_cast<long double>(b[static_cast<std::size_t>(r + f * ldb)]) *
                             x[static_cast<std::size_t>(e + i * ldx)] * x[static_cast<std::size_t>(h + i * ldx)];
          exact += term;
          magnitude += std::fabs(term);
        }
      EXPECT_LE(std::fabs(got - static_cast<double>(exact)), gamma_bound(pairs) * static_cast<double>(magnitude))
          << r << ", " << i;
    }
  }
  EXPECT_TRUE(std::isnan(out.back()));
}

INSTANTIATE_TEST_SUITE_P(shapes, pairwise_forms,
                         ::testing::Values(form_case{1, 5, 1}, form_case{3, 1, 2}, form_case{4, 97, 7},
                                           form_case{51, 96, 3}, form_case{51, 300, 10},
                                           form_case{51, 4000, 55}));

// No variables: every form is the empty sum.
TEST(pairwise_forms_without_variables, are_zero) {
  std::vector<double> out(6, std::numeric_limits<double>::quiet_NaN());
  std::vector<double> b(1), x(1);
  inplace_pairwise_forms(n_array_subview<double, 2>(out.data(), {2, 3}, {1, 2}),
                         n_array_subview<double const, 2>(b.data(), {2, 0}, {1, 2}),
                         n_array_subview<double const, 2>(x.data(), {0, 3}, {1, 1}));
  for (double v : out) EXPECT_EQ(v, 0.0);
}

} // namespace
} // namespace telka::linp
