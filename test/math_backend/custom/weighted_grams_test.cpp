#include "math_backend/custom/weighted_grams.hpp"

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dense_matrices.hpp"
#include "testing/rounding.hpp"

namespace telka::mbkcst {
namespace {

struct gram_case {
  long p, n, count;
  bool weights_by_rows; // w stored row after row (else column after column)
};

// Names the case by its fields: the record's padding bytes would otherwise
// go into the test's name.
void PrintTo(gram_case const& c, std::ostream* out) {
  *out << "p=" << c.p << " n=" << c.n << " count=" << c.count << (c.weights_by_rows ? " by rows" : " by columns");
}

// Orders on both sides of the kernel's quads and its blocks of twelve rows
// and four columns, observation counts on both sides of its runs of 96, a
// leading dimension of x past its rows, and one case large enough for the
// weight rows to be shared out to several threads when the library has them.
class weighted_grams : public ::testing::TestWithParam<gram_case> {};

TEST_P(weighted_grams, equal_the_plain_sums_and_the_exact_ones_to_their_rounding) {
  auto [p, n, count, by_rows] = GetParam();
  long ldx = p + 3, ldo = p + 1, out_stride = ldo * p + 5;
  auto x = testkit::random_matrix<double>(ldx, n, 7 + static_cast<unsigned>(p));
  // Weights of either sign, as the off-diagonal blocks of a link have.
  auto w = testkit::random_matrix<double>(count, n, 11 + static_cast<unsigned>(n));
  long w_row_stride = by_rows ? n : 1, w_column_stride = by_rows ? 1 : count;
  double const nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> out(static_cast<std::size_t>(out_stride * count + 1), nan);
  compute_weighted_grams(x.data(), ldx, p, n, w.data(), w_row_stride, w_column_stride, count, out.data(), ldo,
                         out_stride);
  auto weight = [&](long k, long i) { return w[static_cast<std::size_t>(k * w_row_stride + i * w_column_stride)]; };
  auto xe = [&](long f, long i) { return x[static_cast<std::size_t>(f + i * ldx)]; };
  // A term's product and the sum of n terms: error at most gamma_(n+1) times
  // the sum of the magnitudes of the terms (u = 2^-53).
  double const gamma = testkit::gamma(n + 1);
  for (long k = 0; k < count; ++k) {
    for (long g = 0; g < p; ++g) {
      for (long f = 0; f < p; ++f) {
        double got = out[static_cast<std::size_t>(k * out_stride + f + g * ldo)];
        if (f < g) {
          EXPECT_TRUE(std::isnan(got)) << "upper " << k << ": " << f << "," << g;
          continue;
        }
        double plain = 0.0;
        long double exact = 0.0L, magnitude = 0.0L;
        for (long i = 0; i < n; ++i) {
          plain += xe(f, i) * (weight(k, i) * xe(g, i));
          long double term = static_cast<long double>(xe(f, i)) * weight(k, i) * xe(g, i);
          exact += term;
          magnitude += std::fabs(term);
        }
        // The kernel sums in the plain order, one product and one addition
        // per term: the same bits.
        EXPECT_EQ(got, plain) << k << ": " << f << "," << g;
        EXPECT_LE(std::fabs(got - static_cast<double>(exact)), gamma * static_cast<double>(magnitude))
            << k << ": " << f << "," << g;
      }
    }
  }
  // Nothing past the last weight row's matrix is written.
  EXPECT_TRUE(std::isnan(out.back()));
}

INSTANTIATE_TEST_SUITE_P(shapes, weighted_grams,
                         ::testing::Values(gram_case{1, 5, 1, false}, gram_case{3, 1, 2, true},
                                           gram_case{4, 96, 3, false}, gram_case{5, 97, 3, true},
                                           gram_case{12, 0, 2, false}, gram_case{13, 250, 6, false},
                                           gram_case{17, 191, 1, true}, gram_case{51, 300, 3, false},
                                           gram_case{51, 8000, 10, false}));

} // namespace
} // namespace telka::mbkcst
