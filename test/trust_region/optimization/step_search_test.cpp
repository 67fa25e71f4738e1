#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "n_array/n_array.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "trust_region/optimization/initial_trust_region_radius.hpp"
#include "trust_region/optimization/step_searcher.hpp"
#include "trust_region/optimization/terminating_step_searcher.hpp"
#include "trust_region/optimization/trust_region_adjuster.hpp"

namespace telka::opttrs {
namespace {

constexpr double epsilon = 2.220446049250313e-16;
constexpr trust_region_adjuster_options standard{0.0, 0.25, 0.75, 0.25, 2.0, 10 * epsilon};

TEST(trust_region_adjuster, verdicts) {
  trust_region_adjuster adjuster(standard);
  step_search_attempt a;
  a.predicted_change = -2.0;
  a.trial_value = 9.0;
  EXPECT_EQ(adjuster.on_evaluation(a, 10.0), step_verdict::accept);
  EXPECT_EQ(a.actual_change, -1.0);
  EXPECT_EQ(a.ratio, 0.5);
  // An increase is rejected.
  a.trial_value = 11.0;
  EXPECT_EQ(adjuster.on_evaluation(a, 10.0), step_verdict::reject);
  EXPECT_EQ(a.ratio, -0.5);
  // ... and gives up when the predicted change is negligible for the value.
  a.predicted_change = -1e-15;
  EXPECT_EQ(adjuster.on_evaluation(a, 10.0), step_verdict::give_up);
  // With a zero value the predicted change itself is compared.
  a.predicted_change = -1e-15;
  EXPECT_EQ(adjuster.on_evaluation(a, 0.0), step_verdict::give_up);
  a.predicted_change = -1e-14;
  EXPECT_EQ(adjuster.on_evaluation(a, 0.0), step_verdict::reject);
  // No predicted change: ratio 1, accepted.
  a.predicted_change = 0.0;
  a.trial_value = 10.0;
  EXPECT_EQ(adjuster.on_evaluation(a, 10.0), step_verdict::accept);
  EXPECT_EQ(a.ratio, 1.0);
  // A NaN trial value is not accepted.
  a.predicted_change = -1.0;
  a.trial_value = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(adjuster.on_evaluation(a, 10.0), step_verdict::reject);
  // Undefined trials.
  a.predicted_change = -1.0;
  EXPECT_EQ(adjuster.on_evaluation_failure(a, 10.0), step_verdict::reject);
  EXPECT_TRUE(std::isnan(a.actual_change));
  EXPECT_TRUE(std::isnan(a.ratio));
  a.predicted_change = -1e-20;
  EXPECT_EQ(adjuster.on_evaluation_failure(a, 10.0), step_verdict::give_up);
  a.predicted_change = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(adjuster.on_evaluation_failure(a, 10.0), step_verdict::reject);
}

TEST(trust_region_adjuster, radii) {
  trust_region_adjuster adjuster(standard);
  step_search_attempt a;
  a.radius = 1.0;
  a.step_length = 0.5;
  a.shift = 1.0;
  a.ratio = 0.9;
  EXPECT_EQ(adjuster.adjust_on_accept(a), 2.0);
  a.shift = 0.0; // an interior step does not grow the radius
  EXPECT_EQ(adjuster.adjust_on_accept(a), 1.0);
  a.ratio = 0.1;
  EXPECT_EQ(adjuster.adjust_on_accept(a), 0.125);
  a.ratio = 0.5;
  EXPECT_EQ(adjuster.adjust_on_accept(a), 1.0);
  EXPECT_EQ(adjuster.adjust_on_reject(a), 0.125);
  a.step_length = 1.05; // a step slightly outside the radius
  EXPECT_EQ(adjuster.adjust_on_reject(a), 0.25);
}

TEST(initial_trust_region_radius, table) {
  struct row {
    std::vector<double> x, g, hdiag;
    double radius;
  };
  std::vector<row> rows = {
      {{3, 4}, {1, 1}, {1, 1}, 1.25},
      {{1e-3, 0}, {1, 1}, {1, 1}, 0.001},
      {{0, 0}, {3, 4}, {1, 4}, std::sqrt(9.0 + 4.0)},
      {{0, 0}, {3, 4}, {1e-17, 4}, 2.0},
      {{0, 0}, {0, 0}, {1, 1}, 0.001},
      {{0, 0}, {3, 4}, {0, 0}, 0.001},
      {{}, {}, {}, 0.001},
  };
  for (auto const& r : rows) {
    long n = static_cast<long>(r.x.size());
    n_array<double, 1> x(n), g(n);
    n_array<double, 2, linb::symmetric_structure> h({n, n}, 0.0);
    for (long i = 0; i < n; ++i) {
      x(i) = r.x[i];
      g(i) = r.g[i];
      h(i, i) = r.hdiag[i];
    }
    EXPECT_DOUBLE_EQ(opttr::compute_initial_trust_region_radius(x, g, h), r.radius);
  }
}

// A 1-D model with f(x) = x^2 and the trial point undefined above a cut.
struct line_search_fixture {
  n_array<double, 1> x{1.0}, scale{1.0}, g{2.0};
  n_array<double, 2, linb::symmetric_structure> h{n_array<double, 2, linb::symmetric_structure>({1, 1}, 2.0)};
  n_array<double, 1> trial{0.0}, step{0.0};
  optb::local_quadratic_approximation model() const { return {x, 1.0, scale, g, h}; }
  step_search_attempt attempt(double radius) {
    step_search_attempt a;
    a.trial_x = trial.view();
    a.step = step.view();
    a.radius = radius;
    return a;
  }
};

TEST(step_searcher, accepts_shrinks_and_gives_up) {
  line_search_fixture fx;
  trust_region_adjuster adjuster(standard);
  int calls = 0;
  double lowest_defined = -HUGE_VAL; // trial points below it are undefined
  auto evaluate = [&](step_search_attempt& a) {
    ++calls;
    if (!(a.trial_x(0) >= lowest_defined)) return false;
    a.trial_value = a.trial_x(0) * a.trial_x(0);
    return true;
  };
  // Newton step to 0 inside a radius of 10: one evaluation.
  auto a = fx.attempt(10.0);
  step_searcher searcher(adjuster);
  searcher.find_acceptable_step(a, evaluate, fx.model());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(a.num_subproblem_solutions, 1);
  EXPECT_NEAR(a.trial_x(0), 0.0, 1e-15);
  EXPECT_EQ(a.shift, 0.0);
  EXPECT_NEAR(a.predicted_change, -1.0, 1e-15);
  EXPECT_NEAR(a.ratio, 1.0, 1e-15);

  // Undefined below 0.5: the Newton step is refused, the radius shrinks to
  // a quarter and the boundary step is taken.
  calls = 0;
  lowest_defined = 0.5;
  auto b = fx.attempt(1.0);
  searcher.find_acceptable_step(b, evaluate, fx.model());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(b.num_subproblem_solutions, 2);
  EXPECT_NEAR(b.radius, 0.25, 1e-15);
  EXPECT_GE(b.trial_x(0), 0.5);
  EXPECT_GT(b.shift, 0.0);

  // Nowhere defined: the radius shrinks until the predicted change is
  // negligible, then the search gives up.
  lowest_defined = HUGE_VAL;
  auto c = fx.attempt(1.0);
  EXPECT_THROW(searcher.find_acceptable_step(c, evaluate, fx.model()), optb::optimizer_trust_region_collapse_error);
  EXPECT_LT(std::fabs(c.predicted_change), 10 * epsilon);

  // The terminating optimizer's search reports it instead.
  trnsp::step_searcher_options none;
  trnsp::step_searcher reporting(none, adjuster);
  auto d = fx.attempt(1.0);
  EXPECT_FALSE(reporting.find_acceptable_step(d, evaluate, fx.model()));
  lowest_defined = -HUGE_VAL;
  auto e = fx.attempt(1.0);
  EXPECT_TRUE(reporting.find_acceptable_step(e, evaluate, fx.model()));
}

TEST(step_searcher, trial_points_move_by_the_unscaled_step) {
  line_search_fixture fx;
  fx.scale(0) = 4.0;
  // Scaled model of x^2: g' = 2 / 4, H' = 2 / 16.
  fx.g(0) = 0.5;
  fx.h(0, 0) = 0.125;
  trust_region_adjuster adjuster(standard);
  step_searcher searcher(adjuster);
  auto evaluate = [&](step_search_attempt& a) {
    a.trial_value = a.trial_x(0) * a.trial_x(0);
    return true;
  };
  auto a = fx.attempt(100.0);
  searcher.find_acceptable_step(a, evaluate, fx.model());
  EXPECT_NEAR(a.step(0), -4.0, 1e-14);
  EXPECT_NEAR(a.trial_x(0), 0.0, 1e-15);
  EXPECT_EQ(a.step_length, std::fabs(a.step(0)));
}

} // namespace
} // namespace telka::opttrs
