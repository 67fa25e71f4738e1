#include "math_backend/custom/quotient_exponentials.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace telka::mbkcst {
namespace {

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The distance of y from the exponential of x in units in the last place of
// the double nearest that exponential (long double exp: 11 more bits).
double ulps_from_exp(double y, double x) {
  long double exact = std::exp(static_cast<long double>(x));
  double nearest = static_cast<double>(exact);
  double ulp = std::nextafter(nearest, std::numeric_limits<double>::infinity()) - nearest;
  return static_cast<double>(std::fabs(static_cast<long double>(y) - exact) / ulp);
}

// Arguments over the whole range of normal results, the ends of the reduced
// interval (x near +-ln2/2 and its odd multiples) and the correlations a
// kernel takes (-40 to 0), each as scale 1 and as a scaled distance: every
// result within one unit in the last place (the bound the kernel's error
// analysis gives, independent of the processor: the arithmetic is plain
// IEEE operations in a fixed order).
TEST(quotient_exponentials, within_one_unit_in_the_last_place) {
  std::mt19937_64 rng(5);
  std::vector<double> x;
  std::uniform_real_distribution<double> whole(-708.0, 709.0), kernel(-40.0, 0.0), small(-1e-3, 1e-3);
  for (int i = 0; i < 4000; ++i) x.push_back(whole(rng));
  for (int i = 0; i < 4000; ++i) x.push_back(kernel(rng));
  for (int i = 0; i < 500; ++i) x.push_back(small(rng));
  for (int k = -20; k <= 20; ++k) {
    double edge = (k + 0.5) * 0.6931471805599453;
    for (double d : {-1e-12, 0.0, 1e-12}) x.push_back(edge + d);
  }
  for (double v : {-708.0, 709.0, 1e-300, -1e-300, 0.5, -0.5, 1.0, -1.0}) x.push_back(v);
  std::vector<double> y(x.size());
  compute_quotient_exponentials(x.data(), 1.0, 1.0, 0, static_cast<long>(x.size()), y.data());
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) worst = std::max(worst, ulps_from_exp(y[i], x[i]));
  EXPECT_LE(worst, 1.0);

  // The same arguments as squared distances in a squared-exponential
  // kernel: the exponent rounded as (-0.5 s) / l / l is, the exponential of
  // that within one unit.
  double l = 1.7;
  std::vector<double> s(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) s[i] = std::fabs(x[i]) * 2.0 * l * l;
  compute_quotient_exponentials(s.data(), -0.5, l, 2, static_cast<long>(s.size()), y.data());
  worst = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i) worst = std::max(worst, ulps_from_exp(y[i], (-0.5 * s[i]) / l / l));
  EXPECT_LE(worst, 1.0);
}

// A zero distance gives a correlation of exactly 1; outside the range of
// normal results and for NaN the values are std::exp's: zero, subnormal,
// infinite, NaN.
TEST(quotient_exponentials, exact_and_special_values) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  std::vector<double> x = {0.0, -0.0, -800.0, -745.0, -708.5, 709.5, 710.0, nan, -inf, inf, 0.0};
  std::vector<double> y(x.size());
  compute_quotient_exponentials(x.data(), 1.0, 1.0, 0, static_cast<long>(x.size()), y.data());
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[1], 1.0);
  EXPECT_EQ(y[10], 1.0);
  for (std::size_t i = 2; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(same_bits(y[i], std::exp(x[i])));
  }
}

// Counts on both sides of the eight lanes, in place and not: each element's
// bytes are those it gets alone (through the padded tail), and elements past
// count are left alone.
TEST(quotient_exponentials, every_position_gives_the_same_bytes) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> distance(0.0, 30.0);
  for (long count : {0L, 1L, 7L, 8L, 9L, 23L}) {
    SCOPED_TRACE(count);
    std::vector<double> s(count + 1);
    for (auto& v : s) v = distance(rng);
    std::vector<double> y(count + 1, 7.0);
    compute_quotient_exponentials(s.data(), -1.0, 3.3, 1, count, y.data());
    std::vector<double> in_place = s;
    compute_quotient_exponentials(in_place.data(), -1.0, 3.3, 1, count, in_place.data());
    for (long i = 0; i < count; ++i) {
      double alone = 0.0;
      compute_quotient_exponentials(&s[i], -1.0, 3.3, 1, 1, &alone);
      EXPECT_TRUE(same_bits(y[i], alone)) << i;
      EXPECT_TRUE(same_bits(in_place[i], alone)) << i;
    }
    EXPECT_EQ(y[count], 7.0);
    EXPECT_EQ(in_place[count], s[count]);
  }
}

} // namespace
} // namespace telka::mbkcst
