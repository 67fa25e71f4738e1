#include "math_backend/custom/spectral_sums.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <vector>

namespace telka::mbkcst {
namespace {

struct sums_case {
  long rows, count, ldu, ldg;
};

// Names the case by its fields: the record's padding bytes would otherwise
// go into the test's name.
void PrintTo(sums_case const& c, std::ostream* out) {
  *out << "rows=" << c.rows << " count=" << c.count << " ldu=" << c.ldu << " ldg=" << c.ldg;
}

class spectral_sums : public ::testing::TestWithParam<sums_case> {};

// Every sample's three sums are bit for bit those of the sample alone, summed
// over k in order, whether sixteen, four or one sample computed them; the
// entries of g between the results are not touched.
TEST_P(spectral_sums, equal_the_sums_of_each_sample_alone_bit_for_bit) {
  auto [rows, count, ldu, ldg] = GetParam();
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  std::vector<double> u(ldu * count + 1), r(rows + 1), base(count + 1), s(count + 1, -7.0), g(ldg * count + 1, -7.0);
  for (auto& e : u) e = u01(rng) - 0.5;
  for (auto& e : r) e = 1.0 / (0.01 + 10.0 * u01(rng));
  for (auto& e : base) e = 0.1 * u01(rng);
  double c = 2.0 + u01(rng);
  compute_spectral_sums(rows == 0 ? nullptr : u.data(), ldu, rows, count, r.data(), base.data(), c, s.data(),
                        g.data(), ldg);
  for (long i = 0; i < count; ++i) {
    double sum = base[i], g1 = 0.0, g2 = 0.0;
    for (long k = 0; k < rows; ++k) {
      double term = u[k + i * ldu] * u[k + i * ldu] * r[k];
      sum += term;
      double t = term * r[k];
      g1 += t;
      g2 += t * r[k];
    }
    EXPECT_EQ(s[i], sum / c) << "sample " << i;
    EXPECT_EQ(g[i * ldg], g1 / (c * c)) << "sample " << i;
    EXPECT_EQ(g[i * ldg + 1], g2 / (c * c * c)) << "sample " << i;
    for (long k = 2; k < ldg; ++k) EXPECT_EQ(g[i * ldg + k], -7.0);
  }
  EXPECT_EQ(s.back(), -7.0);
  EXPECT_EQ(g.back(), -7.0);
}

INSTANTIATE_TEST_SUITE_P(shapes, spectral_sums,
                         ::testing::Values(sums_case{0, 21, 0, 2}, sums_case{3, 0, 3, 2}, sums_case{1, 1, 1, 2},
                                           sums_case{5, 3, 5, 2}, sums_case{7, 4, 9, 2}, sums_case{13, 16, 13, 3},
                                           sums_case{40, 37, 41, 2}, sums_case{64, 70, 64, 2}));

// The sums of one sample equal their closed form for u = 1 and r = 1/2:
// s = (b + rows/2) / c, g1 = rows/4 / c^2, g2 = rows/8 / c^3.
TEST(spectral_sums, equal_the_closed_form_of_equal_entries) {
  long rows = 6, count = 17;
  std::vector<double> u(rows * count, 1.0), r(rows, 0.5), base(count, 0.25), s(count), g(2 * count);
  compute_spectral_sums(u.data(), rows, rows, count, r.data(), base.data(), 2.0, s.data(), g.data(), 2);
  for (long i = 0; i < count; ++i) {
    EXPECT_EQ(s[i], (0.25 + 3.0) / 2.0);
    EXPECT_EQ(g[2 * i], 1.5 / 4.0);
    EXPECT_EQ(g[2 * i + 1], 0.75 / 8.0);
  }
}

} // namespace
} // namespace telka::mbkcst
