/*
 * Checks the small helpers around one trial evaluation of the trust-region search: evaluating the
 * trial value, testing a value's derivatives for finiteness, comparing points, starting a step
 * search and building the observer event. Each test calls one helper directly on hand-made arrays,
 * without running an optimizer. The step search attempt links several of them: it holds views and
 * a raw evaluation state pointer, so the arrays and states behind it are declared first and
 * outlive it.
 */
#include "trust_region/optimization/point_evaluation.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "n_array/type/n_array.hpp"
#include "test_objectives.hpp"

namespace telka::opttr {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(point_evaluation, trial_value_is_defined_only_when_finite) {
  struct evaluation_case {
    bool defined;
    double value;
    bool expected;
  };
  // The largest finite magnitude still counts as defined, while a finite 1.5 at an undefined point
  // does not.
  for (auto c : {evaluation_case{true, 1.5, true}, evaluation_case{true, -DBL_MAX, true},
                 evaluation_case{false, 1.5, false}, evaluation_case{true, nan, false},
                 evaluation_case{true, inf, false}, evaluation_case{true, -inf, false}}) {
    // The two lambdas replace the quadratic's own answers, so the outcome depends on the case
    // alone and not on x = 0.25. They capture c by reference, which holds because f ends with the
    // iteration.
    auto fn = test::quadratic({1}, {0});
    fn.defined = [&](test::point_view) { return c.defined; };
    fn.value = [&](test::point_view) { return c.value; };
    test::analytic_objective f(fn);
    auto state = f.make_evaluation_state();
    n_array<double, 1> x{0.25};
    opttrs::step_search_attempt attempt;
    attempt.trial_x = x.view();
    attempt.trial_evaluation_state = state.get();
    EXPECT_EQ(evaluate_trial_value(f, attempt), c.expected) << c.defined << " " << c.value;
    // The value is not asked for at an undefined point.
    EXPECT_EQ(f.value_calls, c.defined ? 1 : 0);
    if (c.expected) {
      EXPECT_EQ(attempt.trial_value, c.value);
    }
  }
}

TEST(point_evaluation, finite_evaluation_reads_every_entry) {
  n_array<double, 1> g{1.0, 2.0};
  n_array<double, 2, linb::symmetric_structure> h({2, 2}, 1.0);
  EXPECT_TRUE(is_finite_evaluation(g, h));
  // The bad entry is the last one, so a check that stops early would miss it.
  g(1) = nan;
  EXPECT_FALSE(is_finite_evaluation(g, h));
  // Restored so that the next failure can come from the Hessian alone.
  g(1) = 2.0;
  h(1, 1) = -inf;
  EXPECT_FALSE(is_finite_evaluation(g, h));
}

TEST(point_evaluation, same_point_compares_every_coordinate) {
  // z differs from x by one unit in the last place of 2.0, about 4.4e-16, and only in the last
  // coordinate: the comparison is exact, with no tolerance.
  n_array<double, 1> x{1.0, 2.0}, y{1.0, 2.0}, z{1.0, std::nextafter(2.0, 3.0)};
  EXPECT_TRUE(is_same_point(x, y));
  EXPECT_FALSE(is_same_point(z, x));
  n_array<double, 1> empty;
  EXPECT_TRUE(is_same_point(empty, empty));
}

TEST(point_evaluation, step_search_starts_from_the_radius_and_shift_on_scoped_arrays) {
  auto scope = make_scoped_allocator();
  test::analytic_objective f(test::quadratic({1, 1, 1}, {0, 0, 0}));
  auto state = f.make_evaluation_state();
  auto attempt = start_step_search(scope, 3, state.get(), 0.5, 0.25);
  EXPECT_EQ(attempt.trial_x.extent(0), 3);
  EXPECT_EQ(attempt.step.extent(0), 3);
  EXPECT_NE(attempt.trial_x.data(), attempt.step.data());
  EXPECT_EQ(attempt.trial_evaluation_state, state.get());
  EXPECT_EQ(attempt.radius, 0.5);
  EXPECT_EQ(attempt.shift, 0.25);
  EXPECT_EQ(attempt.num_subproblem_solutions, 0);
  // Both arrays are in the scope's memory and hold their own elements.
  EXPECT_GE(scope.used(), 6 * sizeof(double));
  // The fills differ and step is written second: if its array began on the last element of
  // trial_x, trial_x(2) would read 2.0.
  attempt.trial_x = 1.0;
  attempt.step = 2.0;
  EXPECT_EQ(attempt.trial_x(2), 1.0);
  EXPECT_EQ(attempt.step(0), 2.0);
}

TEST(point_evaluation, trial_event_carries_the_current_point_and_the_attempt) {
  test::analytic_objective f(test::quadratic({1}, {0}));
  auto current_state = f.make_evaluation_state();
  auto trial_state = f.make_evaluation_state();
  n_array<double, 1> x{1.0}, g{2.0}, trial_x{1.5}, step{0.5};
  n_array<double, 2, linb::symmetric_structure> h({1, 1}, 3.0);
  opttrs::step_search_attempt attempt;
  attempt.trial_x = trial_x.view();
  attempt.trial_evaluation_state = trial_state.get();
  attempt.step = step.view();
  attempt.step_length = 0.5;
  attempt.trial_value = -1.0;
  attempt.predicted_change = -0.75;
  // The event must refer to the caller's arrays, hence the comparison of data pointers below. The
  // scalars need not fit the objective, which is never evaluated here; 4.0, -1.0 and -0.75 differ
  // so that exchanged values show.
  auto event = make_trial_step_evaluation_event({x, current_state.get(), 4.0, g, h}, attempt);
  EXPECT_EQ(event.x.data(), x.data());
  EXPECT_EQ(event.evaluation_state, current_state.get());
  EXPECT_EQ(event.value, 4.0);
  EXPECT_EQ(event.gradient.data(), g.data());
  EXPECT_EQ(event.hessian.data(), h.data());
  EXPECT_EQ(event.step.data(), step.data());
  EXPECT_EQ(event.step_length, 0.5);
  EXPECT_EQ(event.trial_x.data(), trial_x.data());
  EXPECT_EQ(event.trial_evaluation_state, trial_state.get());
  EXPECT_EQ(event.trial_value, -1.0);
  EXPECT_EQ(event.predicted_change, -0.75);
}

} // namespace
} // namespace telka::opttr
