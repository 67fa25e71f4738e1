#include "glm/bayesian/recovery_rate_solver.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "glm/bayesian/recovery_rate_objective.hpp"
#include "numeric/solver/halley_solver.hpp"
#include "numeric/solver/solver_error.hpp"
#include "testing/array_builders.hpp"

namespace telka::glblm2 {
namespace {

using testkit::vector_of;

// The singular values of the raw diabetes design (ten columns as measured
// and a column of ones): spread over four decades, on which Halley's method
// from s_0 without a bracket crosses to negative lambda and cycles.
n_array<double, 1> raw_design_singular_values() {
  return vector_of({5703.31924, 523.904479, 332.459102, 238.739095, 205.629001, 154.247933, 80.5185916, 12.5528334,
                    9.00621080, 5.69493080, 0.788144282});
}

// The recovery rate, recording the range of the points it is asked about.
struct recording_rate {
  recovery_rate_objective rate;
  double* lowest;
  double* highest;
  void record(double lambda) const {
    *lowest = std::fmin(*lowest, lambda);
    *highest = std::fmax(*highest, lambda);
  }
  bool compute_value(double lambda, double& value) const {
    record(lambda);
    return rate.compute_value(lambda, value);
  }
  bool compute_derivatives(double lambda, double& d1, double& d2) const {
    record(lambda);
    return rate.compute_derivatives(lambda, d1, d2);
  }
};

TEST(recovery_rate_solver, without_a_bracket_the_raw_design_cycles) {
  auto s = raw_design_singular_values();
  numslv::halley_solver solver{1e-6, 10000};
  EXPECT_THROW(solver.solve(recovery_rate_objective(s.cview()), s(0), numslv::solver_bracket(), 0.5),
               numslv::solver_max_iterations_exceeded_error);
}

TEST(recovery_rate_solver, every_iterate_stays_in_the_bracket) {
  auto s = raw_design_singular_values();
  numslv::halley_solver solver{1e-6, 10000};
  // From the rounding level of r near 0 to its last step below 1.
  for (double target : {1e-12, 1e-3, 0.05, 0.2, 0.5, 0.7, 0.9, 0.99, 1.0 - 0x1p-52}) {
    auto bracket = compute_recovery_rate_bracket(s.cview(), target);
    ASSERT_TRUE(bracket.is_valid()) << target;
    EXPECT_EQ(bracket.lo, 0.0) << target;
    EXPECT_EQ(bracket.sign_lo, 1.0) << target;
    ASSERT_TRUE(std::isfinite(bracket.hi)) << target;
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    auto root =
        solver.solve(recording_rate{recovery_rate_objective(s.cview()), &lowest, &highest}, s(0), bracket, target);
    EXPECT_GE(lowest, 0.0) << target;
    EXPECT_LE(highest, bracket.hi) << target;
    // The solver's own acceptance test, on the value it returns.
    double scale = target >= 0x1p-26 ? target : target + 1.0;
    EXPECT_LT(std::fabs(root.value - target) / scale, 1e-6) << target;
  }
}

TEST(recovery_rate_solver, solves_for_a_non_negative_lambda) {
  recovery_rate_solver_options options{.tolerance = 1e-6, .max_iterations = 10000};
  recovery_rate_solver solver(options);
  struct rate_case {
    n_array<double, 1> s;
    double target;
  };
  for (auto const& c : {rate_case{raw_design_singular_values(), 0.7}, rate_case{raw_design_singular_values(), 0.0},
                        rate_case{vector_of({2.0}), 0.5}, rate_case{vector_of({3.0, 3.0, 3.0}), 0.25}}) {
    double lambda = -1.0;
    solver.solve(lambda, c.s.cview(), c.target);
    ASSERT_GE(lambda, 0.0) << c.target;
    double r = 0.0;
    ASSERT_TRUE(recovery_rate_objective(c.s.cview()).compute_value(lambda, r));
    // A target of 0 has no root; the solver accepts r below its tolerance.
    double scale = c.target >= 0x1p-26 ? c.target : c.target + 1.0;
    EXPECT_LT(std::fabs(r - c.target) / scale, 1e-6) << c.target;
    if (c.s.extent() == 1 || c.s(0) == c.s(c.s.extent() - 1)) {
      // Equal singular values: r = s^2 / (s^2 + lambda^2), lambda = s sqrt(1/r - 1); the
      // relative residual 1e-6 in r moves lambda by at most (1e-6 / (1 - r)) / 2 relative.
      double exact = c.s(0) * std::sqrt(1.0 / c.target - 1.0);
      EXPECT_NEAR(lambda, exact, exact * 1e-6 / (1.0 - c.target)) << c.target;
    }
  }
}

} // namespace
} // namespace telka::glblm2
