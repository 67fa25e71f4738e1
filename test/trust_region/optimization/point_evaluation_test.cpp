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

TEST(PointEvaluationTest, TrialValueIsDefinedOnlyWhenFinite) {
  struct evaluation_case {
    bool defined;
    double value;
    bool expected;
  };
  for (auto c : {evaluation_case{true, 1.5, true}, evaluation_case{true, -DBL_MAX, true},
                 evaluation_case{false, 1.5, false}, evaluation_case{true, nan, false},
                 evaluation_case{true, inf, false}, evaluation_case{true, -inf, false}}) {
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

TEST(PointEvaluationTest, FiniteEvaluationReadsEveryEntry) {
  n_array<double, 1> g{1.0, 2.0};
  n_array<double, 2, linb::symmetric_structure> h({2, 2}, 1.0);
  EXPECT_TRUE(is_finite_evaluation(g, h));
  g(1) = nan;
  EXPECT_FALSE(is_finite_evaluation(g, h));
  g(1) = 2.0;
  h(1, 1) = -inf;
  EXPECT_FALSE(is_finite_evaluation(g, h));
}

TEST(PointEvaluationTest, SamePointComparesEveryCoordinate) {
  n_array<double, 1> x{1.0, 2.0}, y{1.0, 2.0}, z{1.0, std::nextafter(2.0, 3.0)};
  EXPECT_TRUE(is_same_point(x, y));
  EXPECT_FALSE(is_same_point(z, x));
  n_array<double, 1> empty;
  EXPECT_TRUE(is_same_point(empty, empty));
}

} // namespace
} // namespace telka::opttr
