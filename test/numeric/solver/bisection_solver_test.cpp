#include "numeric/solver/bisection_solver.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"

namespace telka::numslv {
namespace {

double const nan = std::numeric_limits<double>::quiet_NaN();
double const inf = std::numeric_limits<double>::infinity();

TEST(bisection_solver, worked_cases) {
  struct bisection_case {
    std::string name;
    double defined_below; // f(x) = -x is undefined from here on
    double step, target, x, value;
  };
  for (auto const& c : {
           // The last midpoint 10.19921875 lay on the near side: x is the
           // previous far end.
           bisection_case{"near side", inf, 1, -10.2, 10.203125, -10.19921875},
           bisection_case{"far side", inf, 1, -10.3, 10.30078125, -10.30078125},
           // The try at 4 is undefined and brackets; the midpoint 3.5 is
           // undefined too and becomes the far end.
           bisection_case{"undefined region", 3.5, 1, -3.2, 3.203125, -3.19921875},
       }) {
    bisection_solver_options options{1e-3};
    std::vector<double> calls;
    auto f = [&](double& y, double x) {
      calls.push_back(x);
      if (x >= c.defined_below) return false;
      y = -x;
      return true;
    };
    bisection_solver_result result;
    ASSERT_TRUE(bisection_solver(options).solve(result, f, 0.0, c.step, c.target)) << c.name;
    EXPECT_EQ(result.x, c.x) << c.name;
    EXPECT_EQ(result.value, c.value) << c.name;
    if (c.name == "near side") {
      std::vector<double> tries(calls.begin(), calls.begin() + 6);
      EXPECT_EQ(tries, (std::vector<double>{1, 2, 4, 8, 16, 8})) << "tries, then the first midpoint";
    }
  }
}

TEST(bisection_solver, negative_step_searches_to_the_left) {
  bisection_solver_options options{1e-3};
  auto f = [](double& y, double x) {
    y = x;
    return true;
  };
  bisection_solver_result result;
  ASSERT_TRUE(bisection_solver(options).solve(result, f, 0.0, -1.0, -10.2));
  EXPECT_EQ(result.x, -10.203125);
  EXPECT_EQ(result.value, -10.19921875);
}

// Runs a solve that must fail and returns the number of calls of f.
int expect_unable_to_bracket(double x0, double step, double target, double tolerance,
                             std::function<bool(double&, double)> const& g) {
  bassy::panic_recovery_scope scope;
  int calls = 0;
  auto f = [&](double& y, double x) {
    ++calls;
    return g(y, x);
  };
  bisection_solver_options options{tolerance};
  bisection_solver_result result{-7, -7};
  try {
    bisection_solver(options).solve(result, f, x0, step, target);
    ADD_FAILURE() << "solve returned";
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "unable to bracket function");
  }
  EXPECT_EQ(result.x, -7);
  return calls;
}

TEST(bisection_solver, zero_step_fails_after_ninety_nine_tries) {
  int calls = expect_unable_to_bracket(0.0, 0.0, -1.0, 1e-3, [](double& y, double x) {
    y = 5 - x;
    return true;
  });
  EXPECT_EQ(calls, 99);
}

TEST(bisection_solver, nan_values_on_the_ray_do_not_bracket) {
  int calls = expect_unable_to_bracket(0.0, 1.0, -1.0, 1e-3, [](double& y, double) {
    y = nan;
    return true;
  });
  EXPECT_EQ(calls, 99);
}

TEST(bisection_solver, nan_step_fails_promptly) {
  // Every point of the ray is NaN, where the function is -inf: the first try
  // brackets and the first midpoint is not finite.
  int calls = expect_unable_to_bracket(0.0, nan, -1.0, 1e-3, [](double& y, double) {
    y = -inf;
    return true;
  });
  EXPECT_EQ(calls, 1);
}

TEST(bisection_solver, nan_at_every_midpoint_ends_when_the_interval_cannot_be_halved) {
  // The ray point 1 is -inf, every midpoint NaN: the far end walks down to
  // the start until no double lies between them.
  int calls = expect_unable_to_bracket(0.0, 1.0, -1.0, 1e-3, [](double& y, double x) {
    y = x == 1.0 ? -inf : nan;
    return true;
  });
  EXPECT_LT(calls, 1100);
}

TEST(bisection_solver, unreachable_tolerance_ends_when_the_interval_cannot_be_halved) {
  // The function jumps over the target at 5: no point comes within the
  // tolerance, and the interval shrinks around the jump.
  int calls = expect_unable_to_bracket(0.0, 1.0, -5.5, 1e-3, [](double& y, double x) {
    y = x < 5 ? -x : -x - 1;
    return true;
  });
  EXPECT_GT(calls, 50);
  EXPECT_LT(calls, 70);
}

} // namespace
} // namespace telka::numslv
