/*
 * Runs the solver on small objectives and checks the roots it returns, how often it evaluates and
 * which error it throws. An objective hands back its value and its first two derivatives through
 * reference arguments and returns false where it is undefined. The solver looks for the x where
 * the value meets the target, starting from x0 and helped by a bracket that may be empty. The last
 * test covers the error classes on their own.
 */
#include "numeric/solver/halley_solver.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace telka::numslv {
namespace {

// An objective from closures, counting its calls through a shared counter.
struct test_objective {
  std::function<double(double)> f, d1, d2;
  // The counters belong to the test and must outlive the objective. Being pointers, they can be
  // incremented from the const methods, and copies of the objective would still share them.
  int* value_calls;
  int* derivative_calls;
  bool compute_value(double x, double& value) const {
    ++*value_calls;
    value = f(x);
    return true;
  }
  bool compute_derivatives(double x, double& first, double& second) const {
    ++*derivative_calls;
    first = d1(x);
    second = d2(x);
    return true;
  }
};

TEST(halley_solver, finds_roots_of_smooth_equations) {
  struct root_case {
    std::string name;
    std::function<double(double)> f, d1, d2;
    double x0, target, root;
  };
  auto cube = [](double x) { return x * x * x; };
  auto cube1 = [](double x) { return 3 * x * x; };
  auto cube2 = [](double x) { return 6 * x; };
  auto ex = [](double x) { return std::exp(x); };
  for (auto const& c : {
           root_case{"cube", cube, cube1, cube2, 1.0, 8.0, 2.0},
           root_case{"exp", ex, ex, ex, 0.0, 5.0, std::log(5.0)},
           // A target below 2^-26 is measured absolutely (scale |target| + 1),
           // and a target of 0 does not divide by zero.
           root_case{"tiny target", cube, cube1, cube2, 1.0, 1e-12, 1e-4},
           root_case{"zero target", [](double x) { return x - 0.25; }, [](double) { return 1.0; },
                     [](double) { return 0.0; }, 3.0, 0.0, 0.25},
       }) {
    int values = 0, derivatives = 0;
    halley_solver solver{1e-12, 100};
    // A default bracket has no signs yet and is not valid, so these cases start without known
    // bounds on the root.
    auto r = solver.solve(test_objective{c.f, c.d1, c.d2, &values, &derivatives}, c.x0, solver_bracket(), c.target);
    // Repeats the solver's own measure of convergence, so that the check below uses the same
    // relative or absolute error.
    double scale = std::fabs(c.target) >= 0x1p-26 ? std::fabs(c.target) : std::fabs(c.target) + 1;
    EXPECT_LT(std::fabs(r.value - c.target) / scale, 1e-12) << c.name;
    // Exact equality shows that value and derivative were taken at the returned x, not at an
    // earlier iterate.
    EXPECT_EQ(r.value, c.f(r.x)) << c.name;
    EXPECT_EQ(r.derivative, c.d1(r.x)) << c.name;
    // With target 1e-12 the scale is about 1, so any x from just above 0 to about 1.26e-4 has a
    // small enough residual. The returned x may therefore be far from 1e-4 in relative terms.
    if (c.name != "tiny target") {
      EXPECT_NEAR(r.x, c.root, 1e-11 * (1 + std::fabs(c.root))) << c.name;
    }
    EXPECT_EQ(values, derivatives) << c.name; // derivatives before every convergence test
  }
}

TEST(halley_solver, converged_start_still_evaluates_the_derivatives_once) {
  int values = 0, derivatives = 0;
  test_objective objective{[](double x) { return 2 * x; }, [](double) { return 2.0; }, [](double) { return 0.0; },
                           &values, &derivatives};
  // The start already solves 2x = 6. The derivatives are still needed because the result reports
  // the one at x.
  auto r = halley_solver{1e-6, 10}.solve(objective, 3.0, solver_bracket(), 6.0);
  EXPECT_EQ(r.x, 3.0);
  EXPECT_EQ(r.value, 6.0);
  EXPECT_EQ(r.derivative, 2.0);
  EXPECT_EQ(values, 1);
  EXPECT_EQ(derivatives, 1);
}

TEST(halley_solver, zero_iterations_throw_without_evaluating) {
  int values = 0, derivatives = 0;
  test_objective objective{[](double x) { return x; }, [](double) { return 1.0; }, [](double) { return 0.0; },
                           &values, &derivatives};
  // The options sit in parentheses because the preprocessor would otherwise take the comma between
  // the braces as a separator of macro arguments.
  EXPECT_THROW(halley_solver({1e-6, 0}).solve(objective, 0.0, solver_bracket(), 1.0),
               solver_max_iterations_exceeded_error);
  EXPECT_THROW(halley_solver({1e-6, -3}).solve(objective, 0.0, solver_bracket(), 1.0),
               solver_max_iterations_exceeded_error);
  EXPECT_EQ(values, 0);
}

TEST(halley_solver, no_root_exhausts_the_limit) {
  int values = 0, derivatives = 0;
  // x^2 + 1 is never below 1, so no iterate can come within 1e-6 of the target 0.
  test_objective objective{[](double x) { return x * x + 1; }, [](double x) { return 2 * x; },
                           [](double) { return 2.0; }, &values, &derivatives};
  EXPECT_THROW(halley_solver({1e-6, 50}).solve(objective, 0.5, solver_bracket(), 0.0),
               solver_max_iterations_exceeded_error);
  // Each iteration evaluates the value once, so the count equals the limit.
  EXPECT_EQ(values, 50);
}

TEST(halley_solver, undefined_or_non_finite_values_throw) {
  struct undefined_objective {
    bool value_defined;
    double value;
    bool derivatives_defined;
    bool compute_value(double, double& v) const {
      v = value;
      return value_defined;
    }
    bool compute_derivatives(double, double& d1, double& d2) const {
      d1 = 1;
      d2 = 0;
      return derivatives_defined;
    }
  };
  double const inf = std::numeric_limits<double>::infinity();
  // The cases are an undefined value, an infinite one, a NaN, and a usable value with undefined
  // derivatives. The usable value 1 differs from the target 2, so the last case cannot pass as
  // converged.
  for (auto const& o : {undefined_objective{false, 1, true}, undefined_objective{true, inf, true},
                        undefined_objective{true, std::nan(""), true}, undefined_objective{true, 1, false}}) {
    EXPECT_THROW(halley_solver({1e-6, 10}).solve(o, 0.0, solver_bracket(), 2.0), solver_undefined_error);
  }
}

// The bracket is built from residuals, not function values: (-1)^3 - 1 = -2 and 3^3 - 1 = 26. The
// residual at 0 is -1, which has the sign of the lower end, so 0 replaces -1 and the next point is
// 1.5.
TEST(halley_solver, vanishing_derivative_bisects_a_valid_bracket_and_fails_without_one) {
  int values = 0, derivatives = 0;
  test_objective cube{[](double x) { return x * x * x; }, [](double x) { return 3 * x * x; },
                      [](double x) { return 6 * x; }, &values, &derivatives};
  // x0 = 0 has derivative 0: with the bracket [-1, 3] around the root 1 the
  // step is the midpoint of the updated bracket [0, 3].
  auto r = halley_solver{1e-12, 100}.solve(cube, 0.0, solver_bracket(-1, 3, -2, 26), 1.0);
  EXPECT_NEAR(r.x, 1.0, 1e-12);
  // The same start without a valid bracket has no midpoint to fall back on.
  EXPECT_THROW(halley_solver({1e-12, 100}).solve(cube, 0.0, solver_bracket(), 1.0), solver_zero_derivative_error);
}

TEST(halley_solver, a_bracket_keeps_the_steps_inside) {
  int values = 0, derivatives = 0;
  // Halley's step for atan from x = 10 lands far on the other side; the
  // bracket [-1, 10] clamps it and the iteration still finds 0.
  test_objective atan{[](double x) { return std::atan(x); }, [](double x) { return 1 / (1 + x * x); },
                      [](double x) { return -2 * x / ((1 + x * x) * (1 + x * x)); }, &values, &derivatives};
  // The target is 0, so the atan values at the ends are already the residuals. Their signs differ,
  // which makes the bracket valid.
  auto r = halley_solver{1e-12, 200}.solve(atan, 10.0, solver_bracket(-1, 10, std::atan(-1.0), std::atan(10.0)), 0.0);
  EXPECT_NEAR(r.x, 0.0, 1e-12);
}

TEST(solver_error, messages_are_the_class_names) {
  EXPECT_STREQ(solver_error().what(), "solver_error");
  EXPECT_STREQ(solver_undefined_error().what(), "solver_undefined_error");
  EXPECT_STREQ(solver_zero_derivative_error().what(), "solver_zero_derivative_error");
  EXPECT_STREQ(solver_max_iterations_exceeded_error().what(), "solver_max_iterations_exceeded_error");
  // Catching by the standard base class shows that what() is resolved by the thrown type.
  try {
    throw solver_zero_derivative_error();
  } catch (std::exception const& e) {
    EXPECT_STREQ(e.what(), "solver_zero_derivative_error");
  }
  // A handler for solver_error must also catch the more specific errors.
  try {
    throw solver_undefined_error();
  } catch (solver_error const& e) {
    EXPECT_STREQ(e.what(), "solver_undefined_error");
  }
}

} // namespace
} // namespace telka::numslv
