#include "math_backend/custom/direction_products.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <vector>

namespace telka::mbkcst {
namespace {

struct products_case {
  long length, count, ldx, directions, ldv, ldo;
};

// Names the case by its fields: the record's padding bytes would otherwise
// go into the test's name.
void PrintTo(products_case const& c, std::ostream* out) {
  *out << "length=" << c.length << " count=" << c.count << " ldx=" << c.ldx << " directions=" << c.directions
       << " ldv=" << c.ldv << " ldo=" << c.ldo;
}

class direction_products : public ::testing::TestWithParam<products_case> {};

// Each result is bit for bit the plain left-to-right dot product of its
// column and direction, whether a lane pair or the single-column rest
// computed it and for direction counts on both sides of a group of four;
// the entries of out between the results are not touched.
TEST_P(direction_products, equal_plain_dot_products_bit_for_bit) {
  auto [length, count, ldx, directions, ldv, ldo] = GetParam();
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> x(ldx * count + 1), v(ldv * directions + 1), out(ldo * count + 1, -7.0);
  for (auto& e : x) e = u(rng);
  for (auto& e : v) e = u(rng);
  compute_direction_products(x.data(), ldx, length, count, v.data(), ldv, directions, out.data(), ldo);
  for (long c = 0; c < count; ++c) {
    for (long t = 0; t < directions; ++t) {
      double s = 0.0;
      for (long k = 0; k < length; ++k) s += x[k + c * ldx] * v[k + t * ldv];
      EXPECT_EQ(out[t + c * ldo], s) << "column " << c << " direction " << t;
    }
    for (long t = directions; t < ldo; ++t) EXPECT_EQ(out[t + c * ldo], -7.0);
  }
  EXPECT_EQ(out.back(), -7.0);
}

INSTANTIATE_TEST_SUITE_P(shapes, direction_products,
                         ::testing::Values(products_case{0, 3, 1, 2, 1, 2}, products_case{5, 0, 5, 3, 5, 3},
                                           products_case{1, 1, 1, 1, 1, 1}, products_case{7, 5, 9, 2, 7, 2},
                                           products_case{13, 6, 13, 3, 15, 4}, products_case{40, 9, 41, 4, 40, 4},
                                           products_case{33, 8, 33, 5, 34, 7}, products_case{64, 17, 70, 9, 64, 9}));

// Products that round differently when summed in another order or with
// fused multiply-adds: each stays the plain sum (+0 for a zero length).
TEST(direction_products, keep_the_plain_rounding_of_cancelling_sums) {
  std::vector<double> x = {1e16, 1.0, -1e16, 0.1, 0.2, 0.3};
  std::vector<double> v = {1.0, 1.0, 1.0, 3.0, -1.0, 0.5};
  std::vector<double> out(4, -7.0);
  compute_direction_products(x.data(), 3, 3, 2, v.data(), 3, 2, out.data(), 2);
  EXPECT_EQ(out[0], (1e16 * 1.0 + 1.0 * 1.0) + -1e16 * 1.0);
  EXPECT_EQ(out[1], (1e16 * 3.0 + 1.0 * -1.0) + -1e16 * 0.5);
  EXPECT_EQ(out[2], (0.0 + 0.1 * 1.0 + 0.2 * 1.0) + 0.3 * 1.0);
  EXPECT_EQ(out[3], (0.0 + 0.1 * 3.0 + 0.2 * -1.0) + 0.3 * 0.5);
}

} // namespace
} // namespace telka::mbkcst
