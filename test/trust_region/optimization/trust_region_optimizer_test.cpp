#include "trust_region/optimization/trust_region_optimizer.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "optimization/algorithm/optimizer_error.hpp"
#include "test_objectives.hpp"
#include "testing/array_builders.hpp"

namespace telka::opttr {
namespace {

using telka::testkit::vector_of;
using test::analytic_objective;

constexpr double epsilon = 2.220446049250313e-16;
constexpr opttrs::trust_region_adjuster_options standard_adjuster{0.0, 0.25, 0.75, 0.25, 2.0, 10 * epsilon};

optimizer_options tight_options(bool rescale) {
  return {1e-12, 1e-9, 1e-6, rescale, standard_adjuster, epsilon};
}

// The result holds x with its own state, value, gradient and Hessian.
void expect_consistent_result(analytic_objective const& f, optimizer_result const& r) {
  test::expect_consistent_point(f, r.evaluation_state.get(), r.x, r.value, r.gradient, r.hessian);
}

struct minimum_case {
  test::analytic_function function;
  std::vector<double> x0;
  // NaN entries are compared in magnitude with expected_magnitude, or not at
  // all where that is NaN too.
  std::vector<double> expected;
  std::vector<double> expected_magnitude;
  double tolerance;
  // The value of x - ln x is 1 at its minimum: the value changes cannot
  // resolve steps below about 1e-8, so the search ends by a collapse at a
  // point that passes the acceptable test.
  double gradient_bound = 1e-9;
};

std::vector<minimum_case> minimum_cases() {
  double nan = std::numeric_limits<double>::quiet_NaN();
  return {
      {test::quadratic({4, 1, 1, 3}, {1, 2}), {0, 0}, {1.0 / 11, 7.0 / 11}, {}, 1e-9},
      {test::quadratic({4, 1, 1, 3}, {1, 2}), {10, -30}, {1.0 / 11, 7.0 / 11}, {}, 1e-9},
      // A line of minima x = 0: the Hessian is singular everywhere, and the
      // steps may move along the line.
      {test::quadratic({2, 0, 0, 0}, {0, 0}), {1, 5}, {0, nan}, {0, nan}, 1e-9},
      {test::quadratic({2, 0, 0, 0}, {0, 0}), {0, 5}, {0, 5}, {}, 0.0},
      {test::rosenbrock(2), {-1.2, 1}, {1, 1}, {}, 1e-6},
      {test::rosenbrock(3), {-1.2, 1, -1.2}, {1, 1, 1}, {}, 1e-6},
      {test::x_minus_log_x(), {10}, {1}, {}, 1e-7, 1e-6},
      {test::x_minus_log_x(), {0.01}, {1}, {}, 1e-7, 1e-6},
      // Indefinite Hessian at the start (12 y^2 - 4 < 0): ends in one of the wells.
      {test::double_well(), {0.5, 0.1}, {0, nan}, {0, 1}, 1e-6},
      {test::double_well(), {0.3, -0.2}, {0, nan}, {0, 1}, 1e-6},
      // At the saddle itself g = 0: the first step follows the negative curvature.
      {test::double_well(), {0, 0}, {0, nan}, {0, 1}, 1e-6},
  };
}

TEST(trust_region_optimizer, test_objectives_match_finite_differences) {
  for (auto const& c : minimum_cases()) test::expect_derivatives_match_differences(c.function, c.x0, 1e-6);
  test::expect_derivatives_match_differences(test::rosenbrock(4), {0.3, -0.7, 1.1, 2.0}, 1e-6);
  test::expect_derivatives_match_differences(test::double_well(), {0.7, 0.4}, 1e-6);
}

TEST(trust_region_optimizer, reaches_known_minima) {
  for (bool rescale : {true, false}) {
    for (auto const& c : minimum_cases()) {
      SCOPED_TRACE(c.function.name + (rescale ? " rescaled" : " unscaled"));
      analytic_objective f(c.function);
      optimizer opt(tight_options(rescale));
      auto x0 = vector_of(c.x0);
      optimizer_result r;
      bool converged = opt.minimize(f, x0, r);
      EXPECT_TRUE(converged);
      EXPECT_TRUE(r.converged);
      EXPECT_TRUE(r.hessian_positive_semidefinite);
      ASSERT_EQ(r.x.extent(0), c.function.n);
      for (long i = 0; i < c.function.n; ++i) {
        if (!std::isnan(c.expected[i])) {
          EXPECT_NEAR(r.x(i), c.expected[i], c.tolerance);
        } else if (!std::isnan(c.expected_magnitude[i])) {
          EXPECT_NEAR(std::fabs(r.x(i)), c.expected_magnitude[i], c.tolerance);
        }
      }
      EXPECT_LT(r.termination_condition.relative_value_change, 1e-12);
      EXPECT_LT(r.termination_condition.scaled_gradient_norm, c.gradient_bound);
      EXPECT_EQ(f.protocol_violations, 0);
      // One state for the current point, one for trials.
      EXPECT_EQ(f.states_made, 2);
      expect_consistent_result(f, r);
    }
  }
}

TEST(trust_region_optimizer, rebase_follows_the_accepted_points) {
  analytic_objective f(test::rosenbrock(2));
  optimizer opt(tight_options(true));
  auto x0 = vector_of({-1.2, 1});
  auto r = opt.minimize(f, x0);
  ASSERT_TRUE(r.converged);
  // Once per pass, the last one at the point before the final step.
  EXPECT_GT(f.rebase_calls, 1);
  EXPECT_EQ(f.protocol_violations, 0);
}

TEST(trust_region_optimizer, overloads_agree) {
  auto x0 = vector_of({-1.2, 1});
  optimizer opt(tight_options(true));
  analytic_objective f1(test::rosenbrock(2)), f2(test::rosenbrock(2)), f3(test::rosenbrock(2)), f4(test::rosenbrock(2));
  optimizer_result r1, r2;
  EXPECT_TRUE(opt.minimize(f1, x0, r1));
  EXPECT_TRUE(opt.minimize(r2, f2, x0));
  auto r3 = opt.minimize(f3, x0);
  auto r4 = minimize(*make_optimizer(tight_options(true)), f4, x0);
  for (auto const* r : {&r2, &r3, &r4}) {
    EXPECT_TRUE(r->converged);
    EXPECT_EQ(r->x(0), r1.x(0));
    EXPECT_EQ(r->x(1), r1.x(1));
    EXPECT_EQ(r->value, r1.value);
  }
}

TEST(trust_region_optimizer, core_overload_takes_the_start_evaluation) {
  analytic_objective f(test::quadratic({4, 1, 1, 3}, {1, 2}));
  optimizer opt(tight_options(false));
  auto x0 = vector_of({1, 1});
  auto state = f.make_evaluation_state();
  ASSERT_TRUE(f.compute_evaluation_state(x0, state.get()));
  optj::evaluation_viewable<basvw::owner_kind> e;
  e.gradient.resize(2);
  e.hessian.resize(2, 2);
  ASSERT_TRUE(f.compute_value_gradient_hessian(x0, state.get(), e.value, e.gradient, e.hessian));
  optimizer_result r;
  EXPECT_TRUE(opt.minimize(f, x0, std::move(state), std::move(e), r));
  EXPECT_NEAR(r.x(0), 1.0 / 11, 1e-12);
  EXPECT_NEAR(r.x(1), 7.0 / 11, 1e-12);
}

TEST(trust_region_optimizer, constant_objective_is_degenerate) {
  for (long n : {1L, 3L}) {
    analytic_objective f(test::constant(n, 3.0));
    optimizer opt(tight_options(true));
    n_array<double, 1> x0({n}, 0.5);
    optimizer_result r;
    EXPECT_FALSE(opt.minimize(f, x0, r));
    EXPECT_FALSE(r.converged);
    EXPECT_EQ(r.ending, termination::optimizer_error);
    // No test was made; the zero Hessian counts as semidefinite.
    EXPECT_TRUE(std::isnan(r.termination_condition.relative_value_change));
    EXPECT_TRUE(std::isnan(r.termination_condition.scaled_gradient_norm));
    EXPECT_TRUE(r.hessian_positive_semidefinite);
    for (long i = 0; i < n; ++i) EXPECT_EQ(r.x(i), 0.5);
    EXPECT_EQ(r.value, 3.0);
  }
}

TEST(trust_region_optimizer, empty_problem_converges_at_once) {
  analytic_objective f(test::constant(0, 1.0));
  optimizer opt(tight_options(true));
  n_array<double, 1> x0;
  optimizer_result r;
  EXPECT_TRUE(opt.minimize(f, x0, r));
  EXPECT_TRUE(r.converged);
  EXPECT_EQ(r.ending, termination::target_test);
  EXPECT_TRUE(r.hessian_positive_semidefinite);
  EXPECT_TRUE(std::isnan(r.termination_condition.relative_value_change));
  EXPECT_TRUE(std::isnan(r.termination_condition.scaled_gradient_norm));
  EXPECT_EQ(r.x.extent(0), 0);
  EXPECT_EQ(r.value, 1.0);
  // Only the start evaluation.
  EXPECT_EQ(f.evaluations, 1);
  EXPECT_EQ(f.value_calls, 1);
  EXPECT_EQ(f.rebase_calls, 0);
}

TEST(trust_region_optimizer, undefined_or_non_finite_start_throws) {
  optimizer opt(tight_options(true));
  {
    analytic_objective f(test::x_minus_log_x());
    auto x0 = vector_of({-1});
    EXPECT_THROW(opt.minimize(f, x0), optb::optimizer_undefined_error);
  }
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    auto fn = test::constant(1, bad);
    analytic_objective f(fn);
    auto x0 = vector_of({1});
    EXPECT_THROW(opt.minimize(f, x0), optb::optimizer_undefined_error);
  }
  {
    // Defined, but with a gradient that is not a number.
    auto fn = test::quadratic({1}, {0});
    fn.gradient = [](test::point_view, test::gradient_view g) { g(0) = std::numeric_limits<double>::quiet_NaN(); };
    analytic_objective f(fn);
    auto x0 = vector_of({1});
    EXPECT_THROW(opt.minimize(f, x0), optb::optimizer_undefined_error);
  }
}

TEST(trust_region_optimizer, undefined_derivatives_at_accepted_point_keep_the_last_point) {
  // x^2 from 2, with the gradient reported undefined at or below 0.5: the
  // steps towards 0 are accepted on their values until one lands there. The
  // result stays at the last point with a defined gradient, with that
  // point's own derivatives.
  analytic_objective f(test::quadratic({2}, {0}));
  f.gradient_defined = [](test::point_view x) { return x(0) > 0.5; };
  optimizer opt(tight_options(false));
  auto x0 = vector_of({2});
  optimizer_result r;
  EXPECT_FALSE(opt.minimize(f, x0, r));
  EXPECT_EQ(r.ending, termination::optimizer_error);
  EXPECT_GT(r.x(0), 0.5);
  EXPECT_LT(r.x(0), 2.0);
  EXPECT_EQ(r.gradient(0), 2.0 * r.x(0));
  EXPECT_EQ(r.hessian(0, 0), 2.0);
  EXPECT_TRUE(r.hessian_positive_semidefinite);
  expect_consistent_result(f, r);
}

TEST(trust_region_optimizer, small_hessian_diagonal_never_passes_the_target) {
  // H = 0.5 everywhere, below the diagonal threshold 1: the stop test cannot
  // pass, and the run ends unconverged at the minimum instead of repeating
  // zero steps there.
  auto options = tight_options(true);
  options.diagonal_threshold = 1.0;
  analytic_objective f(test::quadratic({0.5}, {1}));
  optimizer opt(options);
  auto x0 = vector_of({5});
  optimizer_result r;
  EXPECT_FALSE(opt.minimize(f, x0, r));
  EXPECT_EQ(r.ending, termination::trust_region_collapse);
  EXPECT_NEAR(r.x(0), 2.0, 1e-12);
  EXPECT_EQ(r.termination_condition.relative_value_change, 0.0);
}

TEST(trust_region_optimizer, start_at_the_minimum_converges) {
  analytic_objective f(test::quadratic({4, 1, 1, 3}, {0, 0}));
  optimizer opt(tight_options(true));
  auto x0 = vector_of({0, 0});
  optimizer_result r;
  EXPECT_TRUE(opt.minimize(f, x0, r));
  EXPECT_EQ(r.x(0), 0.0);
  EXPECT_EQ(r.x(1), 0.0);
  EXPECT_EQ(r.termination_condition.scaled_gradient_norm, 0.0);
}

TEST(trust_region_optimizer, collapse_at_an_acceptable_point_converges) {
  // Every point but the start is undefined: the search shrinks until the
  // predicted change is negligible and gives up. The start point's scaled
  // gradient (1e-6 / sqrt(2)) is below the acceptable tolerance but above the
  // target one.
  auto fn = test::quadratic({2}, {-1e-6});
  fn.defined = [](test::point_view x) { return x(0) == 0.0; };
  analytic_objective f(fn);
  auto options = tight_options(false);
  options.acceptable_gradient_tolerance = 1e-5;
  optimizer opt(options);
  auto x0 = vector_of({0});
  optimizer_result r;
  EXPECT_TRUE(opt.minimize(f, x0, r));
  EXPECT_EQ(r.ending, termination::acceptable_test);
  EXPECT_EQ(r.x(0), 0.0);
  EXPECT_EQ(r.termination_condition.relative_value_change, 0.0);
  EXPECT_NEAR(r.termination_condition.scaled_gradient_norm, 1e-6 / std::sqrt(2.0), 1e-18);

  // With a larger gradient the collapse fails the acceptable test.
  auto fn2 = fn;
  fn2.gradient = [](test::point_view x, test::gradient_view g) { g(0) = 2 * x(0) + 1.0; };
  fn2.value = [](test::point_view x) { return x(0) * x(0) + x(0); };
  analytic_objective f2(fn2);
  optimizer_result r2;
  EXPECT_FALSE(opt.minimize(f2, x0, r2));
  EXPECT_EQ(r2.ending, termination::trust_region_collapse);
  EXPECT_EQ(r2.x(0), 0.0);
  EXPECT_EQ(r2.termination_condition.relative_value_change, 0.0);
  EXPECT_NEAR(r2.termination_condition.scaled_gradient_norm, 1.0 / std::sqrt(2.0), 1e-15);
}

TEST(trust_region_optimizer, iteration_limit_ends_an_unbounded_descent) {
  // -x has no minimum: every step to the trust region's edge is accepted
  // (the linear model predicts the decrease exactly, a ratio of 1 that
  // never exceeds the expand ratio 2, so the radius stays) and the gradient
  // -1 never passes a test (with H = 0 no diagonal entry counts).
  test::analytic_function fn;
  fn.name = "minus_x";
  fn.n = 1;
  fn.value = [](test::point_view x) { return -x(0); };
  fn.gradient = [](test::point_view, test::gradient_view g) { g(0) = -1.0; };
  fn.hessian = [](test::point_view, test::hessian_view h) { h(0, 0) = 0.0; };
  analytic_objective f(fn);
  auto options = tight_options(false);
  options.trust_region_adjuster.expand_ratio = 2.0;
  optimizer opt(options);
  auto x0 = vector_of({0});
  optimizer_result r;
  EXPECT_FALSE(opt.minimize(f, x0, r));
  EXPECT_FALSE(r.converged);
  EXPECT_EQ(r.ending, termination::iteration_limit);
  // One rebase per iteration, and the result at the last accepted point.
  EXPECT_EQ(f.rebase_calls, maximum_iterations);
  EXPECT_GT(r.x(0), 0.0);
  expect_consistent_result(f, r);
}

TEST(trust_region_optimizer, options_are_normalised) {
  optimizer_options o{1e-6, 0.0, 0.0, true, standard_adjuster, epsilon};
  optimizer a(o);
  EXPECT_DOUBLE_EQ(a.options().target_gradient_tolerance, std::pow(1e-6, 1.0 / 3.0));
  EXPECT_EQ(a.options().acceptable_gradient_tolerance, 0.0);
  optimizer b({1e-6, 1e-3, 1e-5, true, standard_adjuster, epsilon});
  EXPECT_EQ(b.options().target_gradient_tolerance, 1e-3);
  EXPECT_EQ(b.options().acceptable_gradient_tolerance, 1e-3);
  optimizer c({1e-6, 1e-3, 1e-2, true, standard_adjuster, epsilon});
  EXPECT_EQ(c.options().acceptable_gradient_tolerance, 1e-2);
}

class recording_observer final : public opttob::optimizer_observer {
public:
  explicit recording_observer(unsigned observed) : optimizer_observer(observed) {}
  void on_trial_step_evaluation(optj::objective&, opttob::trial_step_evaluation_event const& e) const override {
    ++trials;
    // The trial point is x + step in unscaled coordinates here.
    for (long i = 0; i < e.x.extent(0); ++i) EXPECT_EQ(e.trial_x(i), e.x(i) + e.step(i));
    EXPECT_DOUBLE_EQ(e.step_length, lino::compute_norm2(e.step));
    EXPECT_LE(e.predicted_change, 0.0);
  }
  void on_accept_step_evaluation(optj::objective&, opttob::full_evaluation_event const& e) const override {
    ++accepts;
    last_value = e.value;
    if (throw_on_accept == accepts) throw optb::optimizer_subproblem_error();
    if (throw_other_on_accept == accepts) throw std::runtime_error("observer");
  }
  mutable int trials = 0;
  mutable int accepts = 0;
  mutable double last_value = 0.0;
  int throw_on_accept = -1;
  int throw_other_on_accept = -1;
};

TEST(trust_region_optimizer, observer_sees_trials_and_accepted_points) {
  auto x0 = vector_of({-1.2, 1});
  {
    recording_observer watch(opttob::observes_trial_step_evaluation | opttob::observes_accept_step_evaluation);
    analytic_objective f(test::rosenbrock(2));
    optimizer opt(tight_options(false), &watch);
    auto r = opt.minimize(f, x0);
    ASSERT_TRUE(r.converged);
    // Every trial point evaluated with a value is seen; accepted ones are the
    // start and one per pass.
    EXPECT_EQ(watch.trials, f.evaluations - 1);
    EXPECT_EQ(watch.accepts, f.rebase_calls + 1);
    EXPECT_EQ(watch.last_value, r.value);
  }
  {
    // Only the declared operation is called.
    recording_observer watch(opttob::observes_trial_step_evaluation);
    analytic_objective f(test::rosenbrock(2));
    optimizer opt(tight_options(false), &watch);
    opt.minimize(f, x0);
    EXPECT_GT(watch.trials, 0);
    EXPECT_EQ(watch.accepts, 0);
  }
}

TEST(trust_region_optimizer, observer_exceptions) {
  auto x0 = vector_of({-1.2, 1});
  {
    // An optimizer error after the start ends the run unconverged.
    recording_observer watch(opttob::observes_accept_step_evaluation);
    watch.throw_on_accept = 3;
    analytic_objective f(test::rosenbrock(2));
    optimizer opt(tight_options(false), &watch);
    optimizer_result r;
    EXPECT_FALSE(opt.minimize(f, x0, r));
    EXPECT_EQ(r.value, watch.last_value);
    expect_consistent_result(f, r);
  }
  {
    // At the start notification it escapes.
    recording_observer watch(opttob::observes_accept_step_evaluation);
    watch.throw_on_accept = 1;
    analytic_objective f(test::rosenbrock(2));
    optimizer opt(tight_options(false), &watch);
    EXPECT_THROW(opt.minimize(f, x0), optb::optimizer_subproblem_error);
  }
  {
    // Other exceptions escape.
    recording_observer watch(opttob::observes_accept_step_evaluation);
    watch.throw_other_on_accept = 2;
    analytic_objective f(test::rosenbrock(2));
    optimizer opt(tight_options(false), &watch);
    EXPECT_THROW(opt.minimize(f, x0), std::runtime_error);
  }
}

TEST(trust_region_optimizer, nested_minimizations_share_one_optimizer) {
  // g(t) = min over x of (x - t)^2 + x^2 / 2 ... computed by the same
  // optimizer inside the evaluation: g(t) = t^2 / 3, minimum at t = 0 after
  // the outer fit from t = 1.
  optimizer inner(tight_options(true));
  auto fn = test::quadratic({1}, {0});
  int inner_runs = 0;
  fn.value = [&](test::point_view t) {
    ++inner_runs;
    auto h = test::quadratic({3}, {2 * t(0)});
    analytic_objective f(h);
    n_array<double, 1> x0({1}, 0.0);
    auto r = inner.minimize(f, x0);
    // 3/2 x^2 - 2 t x + t^2 at its minimum.
    return r.value + t(0) * t(0);
  };
  fn.gradient = [](test::point_view t, test::gradient_view g) { g(0) = 2.0 * t(0) / 3.0; };
  fn.hessian = [](test::point_view, test::hessian_view h) { h(0, 0) = 2.0 / 3.0; };
  analytic_objective outer_f(fn);
  auto t0 = vector_of({1});
  auto r = inner.minimize(outer_f, t0);
  EXPECT_TRUE(r.converged);
  EXPECT_NEAR(r.x(0), 0.0, 1e-9);
  EXPECT_GT(inner_runs, 1);
}

} // namespace
} // namespace telka::opttr
