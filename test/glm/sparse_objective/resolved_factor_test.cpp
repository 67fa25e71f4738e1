#include "glm/sparse_objective/resolved_factor.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "linear_algebra/decomposition.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::glmsj {
namespace {

struct newton_case {
  double curvature;  // along (1, -1) / sqrt(2); 2 along (1, 1) / sqrt(2)
  double offset;     // distance from the minimum along (1, -1) / sqrt(2)
  bool settled;
};

class settled_newton_step : public ::testing::TestWithParam<newton_case> {};

// H = Q diag(2, c) Q^T with Q the rotation by 45 degrees: a diagonal of
// about 1 over a direction of curvature c. A point at distance d from the
// minimum along that direction has g = c d (1, -1) / sqrt(2), a gradient
// the diagonal scales by 1, and its Newton step is d (1, -1) / sqrt(2): of
// size d / sqrt(2) in the diagonal's metric, whatever c is.
TEST_P(settled_newton_step, measures_the_step_not_the_gradient) {
  auto [c, d, settled] = GetParam();
  double const r = 1.0 / std::sqrt(2.0);
  n_array<double, 2, linb::symmetric_structure> factor({2, 2});
  factor(0, 0) = 1.0 + 0.5 * c;
  factor(1, 0) = 1.0 - 0.5 * c;
  factor(1, 1) = 1.0 + 0.5 * c;
  ASSERT_TRUE(lind::compute_inplace_cholesky_decomposition(lind::symmetric_subview<double>(factor.view())));
  n_array<double, 1> gradient{c * d * r, -c * d * r};
  EXPECT_EQ(settles_newton_step(factor.cview(), gradient.cview(), 0.1), settled);
}

INSTANTIATE_TEST_SUITE_P(cases, settled_newton_step,
                         ::testing::Values(newton_case{1.0, 0.1, true},       // well conditioned, near
                                           newton_case{1.0, 1.0, false},      // well conditioned, far
                                           newton_case{2e-12, 1e-3, true},    // flat direction, near
                                           newton_case{2e-12, 1.0, false},    // flat, far: g of 1e-12
                                           newton_case{2e-12, -2.5, false})); // the other side

TEST(settled_newton_step_test, nan_gradient_is_not_settled) {
  n_array<double, 2, linb::symmetric_structure> factor({1, 1});
  factor(0, 0) = 1.0;
  n_array<double, 1> gradient{std::nan("")};
  EXPECT_FALSE(settles_newton_step(factor.cview(), gradient.cview(), 0.1));
}

} // namespace
} // namespace telka::glmsj
