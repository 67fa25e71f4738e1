#include "linear_algebra/triangular_solve.hpp"

#include <gtest/gtest.h>

#include "n_array/type/n_array.hpp"

namespace telka::lins {
namespace {

// L = [[2, 0, 0], [1, 3, 0], [-1, 0.5, 4]] packed by columns, and B with two
// columns held in a taller array, so that the leading dimension is not the
// row count.
struct fixture {
  double packed[6] = {2.0, 1.0, -1.0, 3.0, 0.5, 4.0};
  double full(long i, long j) const { return i >= j ? packed[lint::packed_index(3, i, j)] : 0.0; }
  n_array<double, 2> storage{5, 2};
  n_array_subview<double, 2> b() { return storage.view().block(1, 0, 3, 2); }
  fixture() {
    double values[] = {9.0, 1.0, -2.0, 3.0, 9.0, 9.0, 0.5, 4.0, -1.0, 9.0};
    for (long k = 0; k < 10; ++k) storage.data()[k] = values[k];
  }
};

TEST(triangular_solve, packed_lower_solves_with_many_right_hand_sides) {
  for (bool transposed : {false, true}) {
    fixture f;
    n_array<double, 2> original(3, 2);
    for (long j = 0; j < 2; ++j)
      for (long i = 0; i < 3; ++i) original(i, j) = f.b()(i, j);
    lind::packed_lower_triangular_view<double const> l(f.packed, 3);
    auto x = transposed ? inplace_left_solve(f.b(), lint::transpose(l)) : inplace_left_solve(f.b(), l);
    for (long j = 0; j < 2; ++j) {
      for (long i = 0; i < 3; ++i) {
        double s = 0.0;
        for (long k = 0; k < 3; ++k) s += (transposed ? f.full(k, i) : f.full(i, k)) * x(k, j);
        EXPECT_NEAR(s, original(i, j), 1e-14);
      }
    }
    // The rows around the block are untouched.
    EXPECT_EQ(f.storage(0, 0), 9.0);
    EXPECT_EQ(f.storage(4, 1), 9.0);
  }
}

TEST(triangular_solve, upper_solve_from_the_right) {
  // X R = B for R = [[2, 1], [0, -4]] and B 3 x 2.
  n_array<double, 2> r(2, 2);
  r(0, 0) = 2.0;
  r(0, 1) = 1.0;
  r(1, 0) = 99.0; // below the diagonal: not read
  r(1, 1) = -4.0;
  n_array<double, 2> b(3, 2);
  double values[] = {1.0, 2.0, 3.0, -1.0, 0.0, 5.0};
  for (long k = 0; k < 6; ++k) b.data()[k] = values[k];
  n_array<double, 2> x(b);
  inplace_right_solve(x.view(), r.view().as<linb::upper_triangular_structure>());
  for (long i = 0; i < 3; ++i) {
    EXPECT_NEAR(x(i, 0) * 2.0, b(i, 0), 1e-15);
    EXPECT_NEAR(x(i, 0) * 1.0 + x(i, 1) * -4.0, b(i, 1), 1e-15);
  }
  // No right-hand sides: nothing to do.
  n_array<double, 2> none(0, 2);
  inplace_right_solve(none.view(), r.view().as<linb::upper_triangular_structure>());
}

} // namespace
} // namespace telka::lins
