#include "optimization/algorithm/hessian_properties.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "n_array/n_array.hpp"
#include "testing/array_builders.hpp"

namespace telka::opta {
namespace {

using telka::testkit::symmetric_matrix_of;
using symmetric = n_array<double, 2, linb::symmetric_structure>;

TEST(hessian_properties, rescale_vector) {
  struct row {
    std::vector<double> diagonal;
    bool exists;
    std::vector<double> scale;
  };
  std::vector<row> rows = {
      // Smallest positive magnitude 4: floor 2.
      {{4, 0, -9}, true, {2, 2, 3}},
      {{1e-30, 1}, true, {2.220446049250313e-11, 1}},
      {{0, 0}, false, {7, 7}},
      {{}, false, {}},
  };
  for (auto const& r : rows) {
    long n = static_cast<long>(r.diagonal.size());
    symmetric h({n, n}, 1.0);
    for (long i = 0; i < n; ++i) h(i, i) = r.diagonal[i];
    n_array<double, 1> s({n}, 7.0);
    EXPECT_EQ(compute_hessian_rescale_vector(s, h), r.exists);
    for (long i = 0; i < n; ++i) EXPECT_EQ(s(i), r.scale[i]);
  }
}

TEST(hessian_properties, positive_semidefinite_on_the_significant_rows) {
  struct row {
    std::vector<double> h;
    double threshold;
    bool semidefinite;
  };
  double eps = 2.220446049250313e-16;
  std::vector<row> rows = {
      {{2, 1, 1, 2}, eps, true},
      {{1, 2, 2, 1}, eps, false},
      // The zero row is left out; the rest is [1].
      {{1, 0, 0, 0}, eps, true},
      // Nothing reaches the threshold: passes.
      {{1, 2, 2, 1}, 10.0, true},
      // A tiny negative diagonal below the threshold is ignored.
      {{1, 0, 0, -1e-20}, 1e-10, true},
      {{-1, 0, 0, 1}, eps, false},
      // Rows 0 and 2 of a 3 x 3 with an ignored middle row: [[1, 2], [2, 1]].
      {{1, 5, 2, 5, 0, 5, 2, 5, 1}, 1e-10, false},
      {{}, eps, true},
  };
  for (auto const& r : rows) {
    long n = r.h.size() == 9 ? 3 : r.h.size() == 4 ? 2 : 0;
    EXPECT_EQ(is_positive_semidefinite(symmetric_matrix_of(n, r.h), r.threshold), r.semidefinite);
  }
}

// Semidefinite up to rounding: the same submatrix, each diagonal entry
// raised by k * 2^-52 of itself. A singular semidefinite matrix passes, as
// does the Gram matrix of two equal columns at a ridge below rounding (its
// exact eigenvalues are 2 |z|^2 + r and r > 0); a negative curvature above
// the rounding of its diagonal still fails.
TEST(hessian_properties, positive_semidefinite_to_rounding) {
  struct row {
    std::vector<double> h;
    double threshold;
    bool definite, semidefinite;
  };
  double eps = 2.220446049250313e-16;
  // z = (0.3, -0.7, 0.2, 0.61) twice, r = 2e-24.
  double zz = 0.0;
  for (double z : {0.3, -0.7, 0.2, 0.61}) zz += 2.0 * z * z;
  double r = 2e-24;
  std::vector<row> rows = {
      {{2, 1, 1, 2}, eps, true, true},
      {{1, 2, 2, 1}, eps, false, false},
      {{1, 1, 1, 1}, eps, false, true},
      {{zz + r, zz, zz, zz + r}, eps, false, true},
      {{1, 1, 1, 1 - 1e-10}, eps, false, false},
      {{1, 0, 0, -1e-12}, 1e-20, false, false},
      // Rows 0 and 2 of a 3 x 3 with an ignored middle row: [[4, 4], [4, 4]].
      {{4, 5, 4, 5, 0, 5, 4, 5, 4}, 1e-10, false, true},
      {{}, eps, true, true},
  };
  for (auto const& r : rows) {
    long n = r.h.size() == 9 ? 3 : r.h.size() == 4 ? 2 : 0;
    auto h = symmetric_matrix_of(n, r.h);
    EXPECT_EQ(is_positive_semidefinite(h, r.threshold), r.definite) << r.h.size();
    EXPECT_EQ(is_positive_semidefinite_to_rounding(h, r.threshold), r.semidefinite) << r.h.size();
  }
}

// A loss Hessian summed over 455 samples, each adding t_s [[1, -1], [-1, 1]]
// (a softmax's two class rows of one feature: singular, flat along their
// common shift), with each entry of a sample rounded by at most one unit of
// its own: sample 0 adds t = 1 exactly, the other 454 add t = 2^-53 as
// 2^-53 (1 - 2^-52) on the diagonal and 2^-53 (1 + 2^-52) off it. Summed
// left to right the diagonal stays 1 while the off-diagonal entry gains one
// unit at each step, so the sum is indefinite by 454 * 2^-52 along (1, 1),
// far beyond the rounding of one term but within that of 456 (the samples
// and a penalty). A curvature of -1e-9 beyond that still fails.
TEST(hessian_properties, a_loss_hessian_over_samples_is_semidefinite_to_its_rounding) {
  long const samples = 455;
  double const half_unit = 0x1p-53;
  double diagonal = 1.0, off_diagonal = -1.0;
  for (long s = 1; s < samples; ++s) {
    diagonal += half_unit * (1.0 - 0x1p-52);
    off_diagonal -= half_unit * (1.0 + 0x1p-52);
  }
  ASSERT_EQ(diagonal, 1.0);
  ASSERT_EQ(off_diagonal, -(1.0 + 454 * 0x1p-52));
  auto h = symmetric_matrix_of(2, {diagonal, off_diagonal, off_diagonal, diagonal});
  EXPECT_FALSE(is_positive_semidefinite_to_rounding(h, 1e-6));
  EXPECT_FALSE(is_positive_semidefinite_to_rounding(h, 1e-6, 1));
  EXPECT_TRUE(is_positive_semidefinite_to_rounding(h, 1e-6, samples + 1));
  auto saddle = symmetric_matrix_of(2, {diagonal, off_diagonal, off_diagonal, diagonal - 1e-9});
  EXPECT_FALSE(is_positive_semidefinite_to_rounding(saddle, 1e-6, samples + 1));
}

TEST(hessian_properties, nonzero_diagonal) {
  EXPECT_TRUE(has_nonzero_diagonal(0.5, symmetric_matrix_of(2, {0.1, 9, 9, -0.6})));
  EXPECT_FALSE(has_nonzero_diagonal(0.5, symmetric_matrix_of(2, {0.5, 9, 9, -0.5})));
  EXPECT_FALSE(has_nonzero_diagonal(0.0, symmetric_matrix_of(0, {})));
}

} // namespace
} // namespace telka::opta
