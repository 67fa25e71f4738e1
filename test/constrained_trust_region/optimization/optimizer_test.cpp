#include "constrained_trust_region/optimization/optimizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "n_array/n_array.hpp"
#include "testing/finite_difference.hpp"

namespace telka::ctro {
namespace {

using optj::point_view;

// The sparse GLM fit's settings.
constexpr optimizer_options options{
    1.0, {1e-5, 0.1, 1e-5, 1e-5, 1e-4}, {{{{}, 0.8}, {1e-5, 0.1, 1e-5, 1e-9, 1e-4}, 1e-10}, 1e-5, 0.8}};

class point_state final : public optj::evaluation_state {
public:
  std::vector<double> x;
};

// A constrained objective given by closures over small dense problems.
struct problem_functions {
  long n = 0;
  long m = 0;
  std::function<double(point_view)> value;
  std::function<void(point_view, optj::gradient_view)> gradient;
  std::function<void(point_view, optj::hessian_view)> hessian; // lower triangle
  std::function<void(point_view, n_array_view<double, 1>)> constraints;
  std::function<void(point_view, n_array_view<double, 2>)> constraint_gradients;  // n x m
  std::function<void(point_view, n_array_view<double, 3>)> constraint_hessians;   // n x n x m
  // Where the objective is defined; everywhere when empty.
  std::function<bool(point_view)> defined;
};

class closure_objective final : public optj::constrained_objective {
public:
  explicit closure_objective(problem_functions f) : f_(std::move(f)) {}

  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override {
    return std::make_unique<point_state>();
  }
  bool compute_evaluation_state(point_view x, optj::evaluation_state* state) const override {
    static_cast<point_state*>(state)->x.assign(x.begin(), x.end());
    return !f_.defined || f_.defined(x);
  }
  bool compute_value(point_view x, optj::evaluation_state* state, double& value) override {
    check(x, state);
    value = f_.value(x);
    return true;
  }
  bool compute_gradient(point_view x, optj::evaluation_state* state, optj::gradient_view g) override {
    check(x, state);
    f_.gradient(x, g);
    return true;
  }
  bool compute_hessian(point_view x, optj::evaluation_state* state, optj::hessian_view h) override {
    check(x, state);
    f_.hessian(x, h);
    return true;
  }
  std::int64_t num_constraints() const override { return f_.m; }
  bool compute_constraint_value(n_array_view<double, 1> values, optj::evaluation_state* state,
                                point_view x) const override {
    check(x, state);
    f_.constraints(x, values);
    return true;
  }
  bool compute_constraint_gradient_hessian(n_array_view<double, 2> gradients, n_array_view<double, 3> hessians,
                                           optj::evaluation_state* state, point_view x) const override {
    check(x, state);
    f_.constraint_gradients(x, gradients);
    f_.constraint_hessians(x, hessians);
    return true;
  }

private:
  // Every call comes with the state computed for the same point.
  static void check(point_view x, optj::evaluation_state* state) {
    auto const& s = static_cast<point_state*>(state)->x;
    ASSERT_EQ(static_cast<long>(s.size()), x.extent(0));
    for (long i = 0; i < x.extent(0); ++i) ASSERT_EQ(s[static_cast<std::size_t>(i)], x(i));
  }
  problem_functions f_;
};

// Storage for a result of n variables and m constraints.
struct result_storage {
  n_array<double, 1> x;
  std::unique_ptr<optj::evaluation_state> state;
  n_array<double, 1> cv;
  n_array<double, 2> cg;
  n_array<double, 3> ch;
  n_array<double, 1> g;
  n_array<double, 2, linb::symmetric_structure> h;
  n_array<double, 1> multipliers;
  n_array<std::int64_t, 1> active;
  optimizer_result result;

  result_storage(long n, long m, std::vector<double> x0)
      : x(n), cv(m), cg(n, m), ch(shape<3>{n, n, m}), g(n), h(shape<2>{n, n}), multipliers(std::min(n, m)),
        active(std::min(n, m)) {
    for (long i = 0; i < n; ++i) x(i) = x0[static_cast<std::size_t>(i)];
    result = {x.view(),  &state,   cv.view(),          cg.view(),      ch.view(), 0.0, g.view(), h.view(),
              multipliers.view(), active.view(), {}};
  }
};

struct run_output {
  std::string trace;
  std::string failure;
};

run_output run(closure_objective& objective, result_storage& storage, ctrob::optimizer_observer const* observer = nullptr) {
  bassy::panic_recovery_scope recover;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  run_output out;
  try {
    optimizer(options, observer).minimize(storage.result, objective);
  } catch (bassy::panic_error const& e) {
    out.failure = e.what();
  }
  ::testing::internal::GetCapturedStderr();
  out.trace = ::testing::internal::GetCapturedStdout();
  return out;
}

// min x + y subject to 2 - x^2 - y^2 >= 0.
problem_functions disc() {
  problem_functions f;
  f.n = 2;
  f.m = 1;
  f.value = [](point_view x) { return x(0) + x(1); };
  f.gradient = [](point_view, optj::gradient_view g) { g = 1.0; };
  f.hessian = [](point_view, optj::hessian_view h) { h.flat() = 0.0; };
  f.constraints = [](point_view x, n_array_view<double, 1> c) { c(0) = 2.0 - x(0) * x(0) - x(1) * x(1); };
  f.constraint_gradients = [](point_view x, n_array_view<double, 2> g) {
    g(0, 0) = -2.0 * x(0);
    g(1, 0) = -2.0 * x(1);
  };
  f.constraint_hessians = [](point_view, n_array_view<double, 3> h) {
    h.flat() = 0.0;
    h(0, 0, 0) = -2.0;
    h(1, 1, 0) = -2.0;
  };
  return f;
}

// min (x - 1)^2 + (y - 3)^2 over x >= 0, y >= 0, 1 - x - y >= 0.
problem_functions simplex() {
  problem_functions f;
  f.n = 2;
  f.m = 3;
  f.value = [](point_view x) { return (x(0) - 1.0) * (x(0) - 1.0) + (x(1) - 3.0) * (x(1) - 3.0); };
  f.gradient = [](point_view x, optj::gradient_view g) {
    g(0) = 2.0 * (x(0) - 1.0);
    g(1) = 2.0 * (x(1) - 3.0);
  };
  f.hessian = [](point_view, optj::hessian_view h) {
    h(0, 0) = 2.0;
    h(1, 0) = 0.0;
    h(1, 1) = 2.0;
  };
  f.constraints = [](point_view x, n_array_view<double, 1> c) {
    c(0) = x(0);
    c(1) = x(1);
    c(2) = 1.0 - x(0) - x(1);
  };
  f.constraint_gradients = [](point_view, n_array_view<double, 2> g) {
    g.flat() = 0.0;
    g(0, 0) = 1.0;
    g(1, 1) = 1.0;
    g(0, 2) = -1.0;
    g(1, 2) = -1.0;
  };
  f.constraint_hessians = [](point_view, n_array_view<double, 3> h) { h.flat() = 0.0; };
  return f;
}

problem_functions rosenbrock() {
  problem_functions f;
  f.n = 2;
  f.m = 0;
  f.value = [](point_view x) {
    double a = 1.0 - x(0);
    double b = x(1) - x(0) * x(0);
    return a * a + 100.0 * b * b;
  };
  f.gradient = [](point_view x, optj::gradient_view g) {
    g(0) = -2.0 * (1.0 - x(0)) - 400.0 * x(0) * (x(1) - x(0) * x(0));
    g(1) = 200.0 * (x(1) - x(0) * x(0));
  };
  f.hessian = [](point_view x, optj::hessian_view h) {
    h(0, 0) = 2.0 - 400.0 * x(1) + 1200.0 * x(0) * x(0);
    h(1, 0) = -400.0 * x(0);
    h(1, 1) = 200.0;
  };
  f.constraints = [](point_view, n_array_view<double, 1>) {};
  f.constraint_gradients = [](point_view, n_array_view<double, 2>) {};
  f.constraint_hessians = [](point_view, n_array_view<double, 3>) {};
  return f;
}

// min 21.68 x + 24.9 x^2 + 4.875 y^2 subject to c = eta x - 17 y^2 >= 0
// with eta = 1.55e-15: a constraint that vanishes along the face y = 0 up
// to a derivative across it of the rounding of g's scale, from a start on
// the face at y = -9.8e-16, where its derivative along y, 3.3e-14, is
// small but genuine. With eta = 0 the minimum is x = -21.68 / 49.8 on the
// face; eta x is below every constraint tolerance there.
problem_functions vanishing_face() {
  constexpr double eta = 1.55e-15;
  problem_functions f;
  f.n = 2;
  f.m = 1;
  f.value = [](point_view x) { return 21.68 * x(0) + 24.9 * x(0) * x(0) + 4.875 * x(1) * x(1); };
  f.gradient = [](point_view x, optj::gradient_view g) {
    g(0) = 21.68 + 49.8 * x(0);
    g(1) = 9.75 * x(1);
  };
  f.hessian = [](point_view, optj::hessian_view h) {
    h(0, 0) = 49.8;
    h(1, 0) = 0.0;
    h(1, 1) = 9.75;
  };
  f.constraints = [](point_view x, n_array_view<double, 1> c) { c(0) = eta * x(0) - 17.0 * x(1) * x(1); };
  f.constraint_gradients = [](point_view x, n_array_view<double, 2> g) {
    g(0, 0) = eta;
    g(1, 0) = -34.0 * x(1);
  };
  f.constraint_hessians = [](point_view, n_array_view<double, 3> h) {
    h.flat() = 0.0;
    h(1, 1, 0) = -34.0;
  };
  return f;
}

// min (x - 1)^2 + (y - 1)^2 subject to y - x^2 - 1/2 >= 0 and
// -y - x^2 - 1/2 >= 0: no point is feasible. From (0, 0) the violation,
// 1 + 2 x^2 while |y| <= 1/2, is stationary: along y one constraint gains
// what the other loses, and x enters only through its square.
problem_functions infeasible_pair() {
  problem_functions f;
  f.n = 2;
  f.m = 2;
  f.value = [](point_view x) { return (x(0) - 1.0) * (x(0) - 1.0) + (x(1) - 1.0) * (x(1) - 1.0); };
  f.gradient = [](point_view x, optj::gradient_view g) {
    g(0) = 2.0 * (x(0) - 1.0);
    g(1) = 2.0 * (x(1) - 1.0);
  };
  f.hessian = [](point_view, optj::hessian_view h) {
    h(0, 0) = 2.0;
    h(1, 0) = 0.0;
    h(1, 1) = 2.0;
  };
  f.constraints = [](point_view x, n_array_view<double, 1> c) {
    c(0) = x(1) - x(0) * x(0) - 0.5;
    c(1) = -x(1) - x(0) * x(0) - 0.5;
  };
  f.constraint_gradients = [](point_view x, n_array_view<double, 2> g) {
    g(0, 0) = -2.0 * x(0);
    g(1, 0) = 1.0;
    g(0, 1) = -2.0 * x(0);
    g(1, 1) = -1.0;
  };
  f.constraint_hessians = [](point_view, n_array_view<double, 3> h) {
    h.flat() = 0.0;
    h(0, 0, 0) = -2.0;
    h(0, 0, 1) = -2.0;
  };
  return f;
}

// The step search gives up at a point that violates its constraints: the
// optimizer says so in its verdict and returns, rather than failing.
TEST(constrained_optimizer, a_give_up_at_an_infeasible_point_is_reported_as_infeasible) {
  closure_objective objective(infeasible_pair());
  result_storage s(2, 2, {0.0, 0.0});
  auto out = run(objective, s);
  ASSERT_EQ(out.failure, "") << out.trace;
  EXPECT_EQ(s.result.verdict, finish::infeasible);
  EXPECT_FALSE(s.result.termination.acceptable);
  EXPECT_LT(std::min(s.result.constraint_values(0), s.result.constraint_values(1)), -0.25);
  EXPECT_NE(out.trace.find("ctro: termination failure: cv = "), std::string::npos);
}

TEST(constrained_optimizer, constraint_vanishing_along_a_face_gets_no_multiplier_of_its_rounding) {
  closure_objective objective(vanishing_face());
  result_storage s(2, 1, {0.0, -9.8e-16});
  auto out = run(objective, s);
  ASSERT_EQ(out.failure, "") << out.trace;
  EXPECT_NEAR(s.x(0), -21.68 / 49.8, 1e-5);
  EXPECT_NEAR(s.x(1), 0.0, 1e-7);
  for (long k = 0; k < s.result.multipliers.extent(0); ++k) EXPECT_LT(std::fabs(s.result.multipliers(k)), 1e3);
}

TEST(constrained_optimizer, linear_objective_on_a_disc) {
  closure_objective objective(disc());
  result_storage s(2, 1, {0.5, 0.0});
  auto out = run(objective, s);
  ASSERT_EQ(out.failure, "");
  EXPECT_NEAR(s.x(0), -1.0, 1e-5);
  EXPECT_NEAR(s.x(1), -1.0, 1e-5);
  ASSERT_EQ(s.result.active.extent(0), 1);
  EXPECT_EQ(s.result.active(0), 0);
  EXPECT_NEAR(s.result.multipliers(0), 0.5, 1e-5);
  EXPECT_TRUE(s.result.termination.target);
  EXPECT_EQ(s.result.verdict, finish::target);
  EXPECT_NEAR(s.result.value, -2.0, 1e-9);
  // The start is feasible: the first step has no penalty part, and every
  // trial reports its model and merit changes.
  EXPECT_NE(out.trace.find("################ starting constrained optimization\n*********** iteration\nsqcqp: gradient = {1, 1}\n"),
            std::string::npos)
      << out.trace;
  EXPECT_NE(out.trace.find("*********************** penalty_step_vector = {0, 0}\n*********************** sqcqp_step_vector = {"),
            std::string::npos);
  EXPECT_NE(out.trace.find("\nstep_searcher: objective_delta = "), std::string::npos);
  EXPECT_NE(out.trace.find(" / 0\n# accuracy_ratio = "), std::string::npos);
}

TEST(constrained_optimizer, infeasible_start_reaches_the_disc_minimum) {
  closure_objective objective(disc());
  result_storage s(2, 1, {2.0, 1.0});
  auto out = run(objective, s);
  ASSERT_EQ(out.failure, "");
  EXPECT_NEAR(s.x(0), -1.0, 1e-5);
  EXPECT_NEAR(s.x(1), -1.0, 1e-5);
  // The first step starts from outside the disc: its penalty step moves back.
  EXPECT_NE(out.trace.find("*********************** penalty_step_vector = {-"), std::string::npos) << out.trace;
}

TEST(constrained_optimizer, a_search_that_finds_nothing_defined_around_its_point_ends_with_that_verdict) {
  // min x^2 + y^2, defined only where y >= 0.5, from (0, 1): the search
  // moves down to the edge, where every step it may still try leaves the
  // domain and its radius falls below the minimum.
  problem_functions f = rosenbrock();
  f.value = [](point_view x) { return x(0) * x(0) + x(1) * x(1); };
  f.gradient = [](point_view x, optj::gradient_view g) {
    g(0) = 2.0 * x(0);
    g(1) = 2.0 * x(1);
  };
  f.hessian = [](point_view, optj::hessian_view h) {
    h(0, 0) = 2.0;
    h(1, 0) = 0.0;
    h(1, 1) = 2.0;
  };
  f.defined = [](point_view x) { return x(1) >= 0.5; };
  closure_objective objective(f);
  result_storage s(2, 0, {0.0, 1.0});
  auto out = run(objective, s);
  ASSERT_EQ(out.failure, "") << out.trace;
  EXPECT_EQ(s.result.verdict, finish::undefined_around);
  EXPECT_GE(s.x(1), 0.5);
  EXPECT_LT(s.x(1), 0.5 + 1e-4);
  EXPECT_NEAR(s.result.value, s.x(0) * s.x(0) + s.x(1) * s.x(1), 1e-15);
}

// min y^2 - x^2 + K x^4 from (0, 0): the start is stationary, but the
// objective curves downward along x, so the point is a saddle. Its valley
// floors lie at x^2 = 1 / (2K), 7.1e-7 away for K = 1e12, far inside the
// step search's smallest radius (1e-5): every trial of at least a quarter
// of that radius rises by K x^4 - x^2 >= 5 x^2 where the model promised a
// fall of x^2, and the search gives up at the start.
TEST(constrained_optimizer, a_saddle_that_no_step_of_the_minimum_radius_leaves_ends_with_that_verdict) {
  constexpr double k = 1e12;
  problem_functions f = rosenbrock();
  f.value = [](point_view x) { return x(1) * x(1) - x(0) * x(0) + k * x(0) * x(0) * x(0) * x(0); };
  f.gradient = [](point_view x, optj::gradient_view g) {
    g(0) = -2.0 * x(0) + 4.0 * k * x(0) * x(0) * x(0);
    g(1) = 2.0 * x(1);
  };
  f.hessian = [](point_view x, optj::hessian_view h) {
    h(0, 0) = -2.0 + 12.0 * k * x(0) * x(0);
    h(1, 0) = 0.0;
    h(1, 1) = 2.0;
  };
  closure_objective objective(f);
  result_storage s(2, 0, {0.0, 0.0});
  auto out = run(objective, s);
  ASSERT_EQ(out.failure, "") << out.trace;
  EXPECT_EQ(s.result.verdict, finish::saddle);
  // The point is stationary; only the curvature test failed.
  EXPECT_EQ(s.result.termination.scaled_gradient_norm, 0.0);
  ASSERT_TRUE(s.result.termination.subspace_hessian_test.has_value());
  EXPECT_FALSE(s.result.termination.subspace_hessian_test->passed);
  EXPECT_EQ(s.result.termination.subspace_hessian_test->smallest_eigenvalue, -2.0);
  EXPECT_FALSE(s.result.termination.acceptable);
  // No trial was taken: the result is the start, with its value.
  EXPECT_EQ(s.x(0), 0.0);
  EXPECT_EQ(s.x(1), 0.0);
  EXPECT_EQ(s.result.value, 0.0);
  EXPECT_NE(out.trace.find("ctro: termination failure: g = "), std::string::npos);
}

TEST(constrained_optimizer, quadratic_objective_on_the_simplex) {
  closure_objective objective(simplex());
  result_storage s(2, 3, {0.2, 0.2});
  auto out = run(objective, s);
  ASSERT_EQ(out.failure, "");
  EXPECT_NEAR(s.x(0), 0.0, 1e-7);
  EXPECT_NEAR(s.x(1), 1.0, 1e-7);
  ASSERT_EQ(s.result.active.extent(0), 2);
  EXPECT_EQ(s.result.active(0), 0);
  EXPECT_EQ(s.result.active(1), 2);
  EXPECT_NEAR(s.result.multipliers(0), 2.0, 1e-5);
  EXPECT_NEAR(s.result.multipliers(1), 4.0, 1e-5);
}

TEST(constrained_optimizer, zero_step_that_grows_the_active_set_is_accepted) {
  // At the minimum vertex (0, 1) the estimate finds only x + y <= 1; the
  // step search's zero step carries both active constraints, and the
  // director's giving up is overruled by the larger active set.
  closure_objective objective(simplex());
  result_storage s(2, 3, {0.0, 1.0});
  auto out = run(objective, s);
  ASSERT_EQ(out.failure, "");
  EXPECT_NE(out.trace.find("# accuracy_ratio = "), std::string::npos);
  EXPECT_NE(out.trace.find("\nevalution0: active_constraint_vector = {}\naccepting: {0, 2}\n"), std::string::npos)
      << out.trace;
  EXPECT_EQ(s.x(0), 0.0);
  EXPECT_EQ(s.x(1), 1.0);
  ASSERT_EQ(s.result.active.extent(0), 2);
  EXPECT_NEAR(s.result.multipliers(0), 2.0, 1e-12);
  EXPECT_NEAR(s.result.multipliers(1), 4.0, 1e-12);
  EXPECT_TRUE(s.result.termination.target);
}

TEST(constrained_optimizer, rosenbrock_without_constraints) {
  closure_objective objective(rosenbrock());
  result_storage s(2, 0, {-1.2, 1.0});
  auto out = run(objective, s);
  ASSERT_EQ(out.failure, "");
  EXPECT_NEAR(s.x(0), 1.0, 1e-5);
  EXPECT_NEAR(s.x(1), 1.0, 1e-5);
  EXPECT_EQ(s.result.active.extent(0), 0);
}

TEST(constrained_optimizer, optimal_start_writes_the_golden_trace) {
  // min x + y^2 subject to x >= 0, started at its minimum (0, 0).
  problem_functions f;
  f.n = 2;
  f.m = 1;
  f.value = [](point_view x) { return x(0) + x(1) * x(1); };
  f.gradient = [](point_view x, optj::gradient_view g) {
    g(0) = 1.0;
    g(1) = 2.0 * x(1);
  };
  f.hessian = [](point_view, optj::hessian_view h) {
    h(0, 0) = 0.0;
    h(1, 0) = 0.0;
    h(1, 1) = 2.0;
  };
  f.constraints = [](point_view x, n_array_view<double, 1> c) { c(0) = x(0); };
  f.constraint_gradients = [](point_view, n_array_view<double, 2> g) {
    g(0, 0) = 1.0;
    g(1, 0) = 0.0;
  };
  f.constraint_hessians = [](point_view, n_array_view<double, 3> h) { h.flat() = 0.0; };
  closure_objective objective(f);
  result_storage s(2, 1, {0.0, 0.0});
  auto out = run(objective, s);
  EXPECT_EQ(out.trace,
            "*********** candidate_vector = {0}\n"
            "################ starting constrained optimization\n"
            "*********** iteration\n"
            "ctro: terminating target: lg = {0, 0}\n"
            "ctro: terminating target: lH = {{0, 0}, {0, 2}}\n");
  EXPECT_EQ(s.x(0), 0.0);
  EXPECT_EQ(s.x(1), 0.0);
  ASSERT_EQ(s.result.active.extent(0), 1);
  EXPECT_EQ(s.result.multipliers(0), 1.0);
}

// Throws at the first trial point.
struct restart {};
class throwing_observer final : public ctrob::optimizer_observer {
public:
  throwing_observer() : optimizer_observer(optb::trial_step_observation::observed) {}
  void on_trial_step_evaluation(optj::constrained_objective&, ctrob::trial_step_evaluation_event const& e) const override {
    ++calls;
    seen_x = {e.x(0), e.x(1)};
    throw restart{};
  }
  mutable int calls = 0;
  mutable std::vector<double> seen_x;
};

TEST(constrained_optimizer, observer_exception_leaves_the_current_point_in_the_result) {
  closure_objective objective(simplex());
  result_storage s(2, 3, {0.2, 0.2});
  throwing_observer observer;
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(optimizer(options, &observer).minimize(s.result, objective), restart);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(observer.calls, 1);
  EXPECT_EQ(observer.seen_x, (std::vector<double>{0.2, 0.2}));
  EXPECT_EQ(s.x(0), 0.2);
  EXPECT_EQ(s.x(1), 0.2);
  EXPECT_NE(s.state, nullptr);
}

} // namespace
} // namespace telka::ctro
