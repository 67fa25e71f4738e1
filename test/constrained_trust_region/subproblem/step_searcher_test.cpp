#include "constrained_trust_region/subproblem/step_searcher.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace telka::ctrsp {
namespace {

constexpr step_searcher_options options{{{{}, 0.8}, {1e-5, 0.1, 1e-5, 1e-9, 1e-4}, 1e-10}, 1e-5, 0.8};

struct director_case {
  double radius;
  double length;
  double ratio;
  search_verdict verdict;
  double next_radius;
};

TEST(step_searcher_director, verdicts_and_radii) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  using enum search_verdict;
  std::vector<director_case> cases{
      {1.0, 0.5, 0.9, accept, 1.0},     // very good: accept, the radius at least 2 l
      {0.4, 0.5, 0.9, accept, 1.0},     //   grown to 2 l
      {1.0, 0.5, 0.5, accept, 1.0},     // good: accept as it is
      {1.0, 0.5, 0.05, accept, 0.25},   // between 0.01 and 0.1: shrink and accept
      {1.0, 0.5, 0.005, try_again, 0.25},  // poor: shrink and retry
      {1e-5, 1e-5, 0.005, give_up, 2.5e-6}, // shrunk below the minimum radius: give up
      {1.0, 0.0, 0.9, give_up, 1.0},     // zero step: give up
      {1.0, 0.5, nan, try_again, 0.25},    // NaN: shrink like a poor ratio, never the same trial again
  };
  step_searcher_director director(options);
  for (auto const& c : cases) {
    double radius = c.radius;
    EXPECT_EQ(director.on_evaluation_success(radius, c.length, c.ratio), c.verdict) << c.ratio;
    EXPECT_DOUBLE_EQ(radius, c.next_radius) << c.ratio;
  }
  double radius = 1.0;
  EXPECT_EQ(director.on_evaluation_failure(radius, 0.5), try_again);
  EXPECT_EQ(radius, 0.25);
  EXPECT_EQ(director.on_evaluation_failure(radius, 0.0), give_up);
  radius = 2e-5;
  EXPECT_EQ(director.on_evaluation_failure(radius, 1e-5), give_up);
}

TEST(step_searcher, penalty_update) {
  // d = v_p - v_0 = -0.5; -dq - rho d = 0.5 - 1 < 0.25: rho = 2 max(1, 1 / 0.5).
  double rho = 1.0;
  update_penalty(rho, 1.0, 0.5, 1.0);
  EXPECT_EQ(rho, 4.0);
  // A descent step that reduces the violation keeps rho.
  rho = 1.0;
  update_penalty(rho, 1.0, 0.5, -1.0);
  EXPECT_EQ(rho, 1.0);
}

} // namespace
} // namespace telka::ctrsp
