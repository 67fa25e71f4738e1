/*
 * Checks that a symmetric matrix is made positive definite through its eigenvalues: each is
 * replaced by its magnitude, raised to at least a hundredth of the largest one, while the
 * eigenvectors stay. One overload fills a given matrix and returns whether it adjusted; the other
 * points a view at the input or at an adjusted matrix.
 */
#include "programming/qcqp/positive_definite_adjustment.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "n_array/n_array.hpp"
#include "testing/array_builders.hpp"

namespace telka::prgqcq {
namespace {

using telka::testkit::symmetric_matrix_of;

TEST(positive_definite_adjustment, negative_eigenvalues_are_mirrored_and_zero_ones_raised) {
  auto h = symmetric_matrix_of(3, {4.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -2.0});
  n_array<double, 2, linb::symmetric_structure> b({3, 3}, 0.0);
  ASSERT_TRUE(apply_positive_definite_adjustment(b.view(), h.view()));
  // The largest magnitude is 4, so the floor is 0.04: 4 stays, 0 rises to 0.04 and -2 becomes 2.
  double expected[3] = {4.0, 0.04, 2.0};
  for (long j = 0; j < 3; ++j)
    for (long i = j; i < 3; ++i) EXPECT_NEAR(b(i, j), i == j ? expected[i] : 0.0, 1e-14) << i << "," << j;
}

TEST(positive_definite_adjustment, well_conditioned_matrix_is_not_adjusted) {
  // Eigenvalues 1 and 3, both at least 3 / 100.
  auto h = symmetric_matrix_of(2, {2.0, 1.0, 1.0, 2.0});
  // The fill of -7 shows that b is left unwritten when the result is false, so a caller must then
  // go on with h.
  n_array<double, 2, linb::symmetric_structure> b({2, 2}, -7.0);
  EXPECT_FALSE(apply_positive_definite_adjustment(b.view(), h.view()));
  EXPECT_EQ(b(1, 0), -7.0);
  auto scope = make_scoped_allocator();
  n_array_view<double const, 2, linb::symmetric_structure> view;
  apply_positive_definite_adjustment(view, scope, h.view());
  // The view is h itself, not a copy, so h must outlive it.
  EXPECT_EQ(view.data(), h.data());
}

TEST(positive_definite_adjustment, rotated_indefinite_matrix_keeps_its_eigenvectors) {
  // [[0, 1], [1, 0]]: eigenvalues -1 and 1, so B = V diag(1, 1) V^T = I.
  auto h = symmetric_matrix_of(2, {0.0, 1.0, 1.0, 0.0});
  auto scope = make_scoped_allocator();
  n_array_view<double const, 2, linb::symmetric_structure> b;
  apply_positive_definite_adjustment(b, scope, h.view());
  EXPECT_NE(b.data(), h.data());
  EXPECT_NEAR(b(0, 0), 1.0, 1e-15);
  EXPECT_NEAR(b(1, 0), 0.0, 1e-15);
  EXPECT_NEAR(b(1, 1), 1.0, 1e-15);
}

} // namespace
} // namespace telka::prgqcq
