#include "trust_region/optimization/optimizer.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "test_objectives.hpp"

namespace telka::trno {
namespace {

using test::analytic_objective;

constexpr double epsilon = 2.220446049250313e-16;

// The options the sparse GLM fit uses.
optimizer_options standard_options() {
  return {{1e-6, 0.1, 1e-10}, {}, {0.0, 0.25, 0.75, 0.25, 2.0, 10 * epsilon}};
}

// The caller owns every array of the result.
struct caller_storage {
  explicit caller_storage(std::vector<double> const& x0)
      : x(static_cast<long>(x0.size())), gradient(x.extent(0)), hessian({x.extent(0), x.extent(0)}) {
    for (std::size_t i = 0; i < x0.size(); ++i) x(static_cast<long>(i)) = x0[i];
    result.x = x.view();
    result.evaluation_state = &state;
    result.gradient = gradient.view();
    result.hessian = hessian.view();
  }
  n_array<double, 1> x, gradient;
  n_array<double, 2, linb::symmetric_structure> hessian;
  std::unique_ptr<optj::evaluation_state> state;
  optimizer_result result;
};

void expect_consistent_result(analytic_objective const& f, caller_storage const& s) {
  test::expect_consistent_point(f, s.state.get(), s.x, s.result.value, s.gradient, s.hessian);
}

struct minimum_case {
  test::analytic_function function;
  std::vector<double> x0;
  std::vector<double> expected_magnitude;
  // x - ln x is 1 at its minimum: value changes cannot resolve steps below
  // about 1e-8, and the search gives up at an acceptable point before the
  // target.
  bool reaches_target = true;
};

TEST(terminating_optimizer, reaches_known_minima) {
  std::vector<minimum_case> cases = {
      {test::quadratic({4, 1, 1, 3}, {1, 2}), {0, 0}, {1.0 / 11, 7.0 / 11}},
      {test::rosenbrock(2), {-1.2, 1}, {1, 1}},
      {test::x_minus_log_x(), {10}, {1}, false},
      {test::double_well(), {0.5, 0.1}, {0, 1}},
      // A line of minima x = 0 (singular Hessian), reached from its start.
      {test::quadratic({2, 0, 0, 0}, {0, 0}), {0, 5}, {0, 5}},
      // At the saddle itself g = 0: the first step follows the negative curvature.
      {test::double_well(), {0, 0}, {0, 1}},
  };
  auto options = standard_options();
  optimizer opt(options);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.function.name);
    analytic_objective f(c.function);
    caller_storage s(c.x0);
    opt.minimize(s.result, f);
    EXPECT_EQ(s.result.termination.target, c.reaches_target);
    EXPECT_TRUE(s.result.termination.acceptable);
    EXPECT_EQ(s.result.termination.hessian_status, opttrm::hessian_test_status::passed);
    EXPECT_LT(s.result.termination.scaled_gradient_norm, c.reaches_target ? 1e-10 : 1e-7);
    for (long i = 0; i < c.function.n; ++i) EXPECT_NEAR(std::fabs(s.x(i)), c.expected_magnitude[i], 1e-7);
    EXPECT_EQ(f.protocol_violations, 0);
    expect_consistent_result(f, s);
  }
}

TEST(terminating_optimizer, start_passing_the_target_still_takes_one_step) {
  // The scaled gradient at the start is 1e-12 / 2, below the target; one
  // Newton step is tried and accepted, then the run stops.
  auto options = standard_options();
  optimizer opt(options);
  analytic_objective f(test::quadratic({4}, {0}));
  caller_storage s({0.25e-12});
  opt.minimize(s.result, f);
  EXPECT_EQ(f.evaluations, 2);
  EXPECT_EQ(s.x(0), 0.0);
  EXPECT_TRUE(s.result.termination.target);
  EXPECT_EQ(s.result.termination.scaled_gradient_norm, 0.0);

  // At the exact minimum the step is zero: nothing moves and the run stops.
  analytic_objective f0(test::quadratic({4}, {0}));
  caller_storage s0({0.0});
  opt.minimize(s0.result, f0);
  EXPECT_EQ(f0.evaluations, 2);
  EXPECT_TRUE(s0.result.termination.target);
}

TEST(terminating_optimizer, empty_problem_returns_at_once) {
  auto options = standard_options();
  optimizer opt(options);
  analytic_objective f(test::constant(0, 2.0));
  caller_storage s({});
  opt.minimize(s.result, f);
  EXPECT_EQ(s.result.termination.scaled_gradient_norm, 0.0);
  EXPECT_TRUE(s.result.termination.acceptable);
  EXPECT_TRUE(s.result.termination.target);
  EXPECT_EQ(s.result.value, 2.0);
  EXPECT_EQ(f.evaluations, 1);
  EXPECT_NE(s.state, nullptr);
}

TEST(terminating_optimizer, termination_state_table) {
  struct row {
    std::vector<double> g;
    std::vector<double> h; // lower triangle, column-major full storage
    double norm;
    bool acceptable, target;
    opttrm::hessian_test_status status;
  };
  using enum opttrm::hessian_test_status;
  std::vector<row> rows = {
      // |g_i| / sqrt(|H_ii|): 0.04 / 2.
      {{0.04, 0.0}, {4, 0, 0, 1}, 0.02, true, false, passed},
      {{1e-12, 0.0}, {4, 0, 0, 1}, 0.5e-12, true, true, passed},
      // Indefinite with a small gradient: the Hessian test fails.
      {{1e-12, 0.0}, {1, 0, 0, -1}, 1e-12, false, false, failed},
      // A diagonal entry below the threshold neither scales nor is tested.
      {{0.05, 1e-12}, {1, 0, 0, -1e-9}, 0.05, true, false, passed},
      // Singular but semidefinite with every diagonal entry significant
      // (two equal directions): passes.
      {{1e-12, 0.0}, {1, 1, 1, 1}, 1e-12, true, true, passed},
      // Not acceptable: no Hessian test, status left as it was.
      {{3.0, 0.0}, {1, 0, 0, -1}, 3.0, false, false, not_tested},
  };
  opttrm::termination_options options{1e-6, 0.1, 1e-10};
  for (auto const& r : rows) {
    n_array<double, 1> g(2);
    n_array<double, 2, linb::symmetric_structure> h({2, 2});
    for (long i = 0; i < 2; ++i) g(i) = r.g[i];
    for (long k = 0; k < 4; ++k) h.data()[k] = r.h[k];
    opttrm::termination_state state;
    opttrm::compute_termination_state(state, {g.view(), h.view()}, options);
    EXPECT_DOUBLE_EQ(state.scaled_gradient_norm, r.norm);
    EXPECT_EQ(state.acceptable, r.acceptable);
    EXPECT_EQ(state.target, r.target);
    EXPECT_EQ(state.hessian_status, r.status);
  }
}

// A stationary point whose Hessian, a sum of a loss over 455 samples and a
// penalty, is singular semidefinite in exact arithmetic ([[c, -c], [-c, c]])
// but indefinite by the rounding of its sums, 454 units along (1, 1) (the
// sum of the hessian_properties test): the Hessian test fails as a sum of
// one term and passes as one of 456.
TEST(terminating_optimizer, termination_allows_the_rounding_of_a_hessian_summed_over_samples) {
  n_array<double, 1> g({2}, 0.0);
  n_array<double, 2, linb::symmetric_structure> h({2, 2});
  h(0, 0) = 1.0;
  h(1, 0) = -(1.0 + 454 * epsilon);
  h(1, 1) = 1.0;
  opttrm::termination_options options{1e-6, 0.1, 1e-10};
  for (long summands : {1L, 456L}) {
    opttrm::termination_state state;
    opttrm::compute_termination_state(state, {g.view(), h.view(), summands}, options);
    bool passes = summands == 456;
    EXPECT_EQ(state.acceptable, passes) << summands;
    EXPECT_EQ(state.target, passes) << summands;
    EXPECT_EQ(state.hessian_status, passes ? opttrm::hessian_test_status::passed : opttrm::hessian_test_status::failed);
  }
}

// 1/2 (x0 + x1)^2 - (x0 + x1): a line of minima x0 + x1 = 1 along which the
// Hessian [[1, 1], [1, 1]] is singular with no zero diagonal entry. The run
// reaches the line and ends there, its Hessian semidefinite.
TEST(terminating_optimizer, a_line_of_minima_with_a_full_diagonal_is_reached) {
  auto options = standard_options();
  optimizer opt(options);
  analytic_objective f(test::quadratic({1, 1, 1, 1}, {1, 1}));
  caller_storage s({0.0, 0.0});
  opt.minimize(s.result, f);
  EXPECT_TRUE(s.result.termination.acceptable);
  EXPECT_EQ(s.result.termination.hessian_status, opttrm::hessian_test_status::passed);
  EXPECT_NEAR(s.x(0) + s.x(1), 1.0, 1e-12);
  EXPECT_NEAR(s.result.value, -0.5, 1e-13);
  expect_consistent_result(f, s);
}

TEST(terminating_optimizer, giving_up_at_the_start_uses_the_start_test) {
  auto options = standard_options();
  optimizer opt(options);
  // Undefined everywhere but the start. With a gradient of 0.01 (scaled
  // 0.01 / sqrt 2) the start is acceptable and the run ends normally.
  auto fn = test::quadratic({2}, {-0.01});
  fn.defined = [](test::point_view x) { return x(0) == 0.0; };
  analytic_objective f(fn);
  caller_storage s({0.0});
  opt.minimize(s.result, f);
  EXPECT_TRUE(s.result.termination.acceptable);
  EXPECT_FALSE(s.result.termination.target);
  EXPECT_EQ(s.x(0), 0.0);
  expect_consistent_result(f, s);

  // With a gradient of 1 it is not acceptable: unsuccessful termination.
  auto steep = test::quadratic({2}, {-1.0});
  steep.defined = fn.defined;
  analytic_objective g(steep);
  caller_storage t({0.0});
  bassy::panic_recovery_scope recover;
  ::testing::internal::CaptureStderr();
  try {
    opt.minimize(t.result, g);
    ADD_FAILURE() << "no failure";
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "unsuccessful termination");
  }
  // The failure line names its documented place.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "src/trust_region/optimization/optimizer:100 panic: unsuccessful termination\n");
}

TEST(terminating_optimizer, failures) {
  auto options = standard_options();
  optimizer opt(options);
  {
    analytic_objective f(test::x_minus_log_x());
    caller_storage s({-2.0});
    EXPECT_THROW(opt.minimize(s.result, f), optb::optimizer_undefined_error);
  }
  {
    analytic_objective f(test::constant(1, std::numeric_limits<double>::quiet_NaN()));
    caller_storage s({1.0});
    EXPECT_THROW(opt.minimize(s.result, f), optb::optimizer_undefined_error);
  }
  {
    // The gradient is undefined at or below 0.5: the error escapes and the
    // result keeps the last accepted point with its own derivatives.
    analytic_objective f(test::quadratic({2}, {0}));
    f.gradient_defined = [](test::point_view x) { return x(0) > 0.5; };
    caller_storage s({2.0});
    EXPECT_THROW(opt.minimize(s.result, f), optb::optimizer_undefined_error);
    EXPECT_GT(s.x(0), 0.5);
    expect_consistent_result(f, s);
  }
}

TEST(terminating_optimizer, flat_objective_stops_where_it_starts) {
  // The zero step is the subproblem's answer; it moves nothing and the start
  // point passes the tests.
  auto options = standard_options();
  optimizer opt(options);
  analytic_objective f(test::constant(2, 1.0));
  caller_storage s({1.0, -1.0});
  opt.minimize(s.result, f);
  EXPECT_TRUE(s.result.termination.target);
  EXPECT_EQ(s.x(0), 1.0);
  EXPECT_EQ(s.x(1), -1.0);
  EXPECT_EQ(f.evaluations, 2);
}

class trial_counter final : public trnob::optimizer_observer {
public:
  explicit trial_counter(optb::trial_step_observation declared) : optimizer_observer(declared) {}
  void on_trial_step_evaluation(optj::objective&, trnob::trial_step_evaluation_event const& e) const override {
    ++trials;
    for (long i = 0; i < e.x.extent(0); ++i) EXPECT_EQ(e.trial_x(i), e.x(i) + e.step(i));
  }
  mutable int trials = 0;
};

TEST(terminating_optimizer, observer_sees_every_defined_trial) {
  auto options = standard_options();
  for (auto declared : {optb::trial_step_observation::observed, optb::trial_step_observation::not_observed}) {
    trial_counter watch(declared);
    optimizer opt(options, &watch);
    analytic_objective f(test::rosenbrock(2));
    caller_storage s({-1.2, 1});
    opt.minimize(s.result, f);
    EXPECT_EQ(watch.trials, declared == optb::trial_step_observation::observed ? f.evaluations - 1 : 0);
  }
}

// 1/2 x^T A x - b^T x with A = [[1, 1], [1, 1 + 1e-15]]: along x0 = -x1 the
// curvature (5e-16) and, at the start, the gradient (4e-16 or so) are both at
// rounding, so the start passes the target and its one obligatory step finds
// a subproblem that stalls. The start stands: nothing below rounding is left
// to gain (moving to the exact minimum would change the value by 1e-17).
TEST(terminating_optimizer, a_stalled_step_from_a_start_at_the_target_keeps_the_start) {
  auto options = standard_options();
  optimizer opt(options);
  for (double d : {1e-16, 3e-17}) {
    SCOPED_TRACE(d);
    analytic_objective f(test::quadratic({1, 1, 1, 1 + 1e-15}, {1, 1 + d}));
    caller_storage s({0.5, 0.5});
    opt.minimize(s.result, f);
    EXPECT_TRUE(s.result.termination.target);
    EXPECT_TRUE(s.result.termination.acceptable);
    EXPECT_EQ(s.x(0), 0.5);
    EXPECT_EQ(s.x(1), 0.5);
    expect_consistent_result(f, s);
  }
}

} // namespace
} // namespace telka::trno
