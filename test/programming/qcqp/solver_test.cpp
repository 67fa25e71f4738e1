#include "programming/qcqp/solver.hpp"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "n_array/n_array.hpp"
#include "programming/qcqp/step_search.hpp"
#include "testing/array_builders.hpp"

namespace telka::prgqcq {
namespace {

using telka::testkit::symmetric_matrix_of;
using telka::testkit::vector_of;

// The constrained optimizer's settings.
constexpr solver_options options{{{}, 0.8}, {1e-5, 0.1, 1e-5, 1e-9, 1e-4}, 1e-10};

struct program_data {
  n_array<double, 1> g;
  n_array<double, 2, linb::symmetric_structure> h;
  n_array<double, 1> cv;
  n_array<double, 2> cg;
  n_array<std::int64_t, 1> chiv;
  n_array<double, 3> ch;
  n_array<double, 1> cub;

  qcq_program program() const {
    return {g.view(), h.view(), cv.view(), cg.view(), chiv.view(), ch.view(), cub.view()};
  }
};

struct solution {
  std::vector<double> x;
  std::vector<std::int64_t> active;
  std::vector<double> multipliers;
  std::string trace;
};

solution solve(program_data const& p, std::vector<double> x0, double radius) {
  auto scope = make_scoped_allocator();
  long n = static_cast<long>(x0.size());
  solver_result result;
  setup_solver_result(result, scope, n);
  for (long i = 0; i < n; ++i) result.x(i) = x0[static_cast<std::size_t>(i)];
  ::testing::internal::CaptureStdout();
  solver(options).solve(result, p.program(), radius);
  solution s;
  s.trace = ::testing::internal::GetCapturedStdout();
  s.x.assign(result.x.begin(), result.x.end());
  s.active.assign(result.active.begin(), result.active.end());
  s.multipliers.assign(result.multipliers.begin(), result.multipliers.end());
  return s;
}

// min x + y subject to 2 - x^2 - y^2 >= 0.
program_data disc_program() {
  program_data p;
  p.g = vector_of({1.0, 1.0});
  p.h = symmetric_matrix_of(2, {0.0, 0.0, 0.0, 0.0});
  p.cv = vector_of({2.0});
  p.cg = n_array<double, 2>({2, 1}, 0.0);
  p.chiv = n_array<std::int64_t, 1>(shape<1>{1}, std::int64_t{0});
  p.ch = n_array<double, 3>(shape<3>{2, 2, 1}, 0.0);
  p.ch(0, 0, 0) = -2.0;
  p.ch(1, 1, 0) = -2.0;
  return p;
}

// min (x - 1)^2 + (y - 3)^2 (less its constant) over x >= 0, y >= 0, x + y <= 1.
program_data simplex_program() {
  program_data p;
  p.g = vector_of({-2.0, -6.0});
  p.h = symmetric_matrix_of(2, {2.0, 0.0, 0.0, 2.0});
  p.cv = vector_of({0.0, 0.0, 1.0});
  p.cg = n_array<double, 2>({2, 3}, 0.0);
  p.cg(0, 0) = 1.0;
  p.cg(1, 1) = 1.0;
  p.cg(0, 2) = -1.0;
  p.cg(1, 2) = -1.0;
  p.chiv = n_array<std::int64_t, 1>(shape<1>{3}, std::int64_t{-1});
  p.ch = n_array<double, 3>(shape<3>{2, 2, 0});
  return p;
}

TEST(qcqp_solver, linear_objective_on_a_disc) {
  auto s = solve(disc_program(), {0.0, 0.0}, 1.0);
  EXPECT_NEAR(s.x[0], -1.0, 1e-6);
  EXPECT_NEAR(s.x[1], -1.0, 1e-6);
  ASSERT_EQ(s.active, std::vector<std::int64_t>{0});
  EXPECT_NEAR(s.multipliers[0], 0.5, 1e-6);
}

TEST(qcqp_solver, quadratic_objective_on_the_simplex) {
  auto s = solve(simplex_program(), {0.25, 0.25}, 1.0);
  EXPECT_NEAR(s.x[0], 0.0, 1e-8);
  EXPECT_NEAR(s.x[1], 1.0, 1e-8);
  ASSERT_EQ(s.active, (std::vector<std::int64_t>{0, 2}));
  EXPECT_NEAR(s.multipliers[0], 2.0, 1e-6);
  EXPECT_NEAR(s.multipliers[1], 4.0, 1e-6);
}

TEST(qcqp_solver, infeasible_start_is_moved_into_the_disc) {
  auto s = solve(disc_program(), {2.0, 0.5}, 1.0);
  EXPECT_NEAR(s.x[0], -1.0, 1e-6);
  EXPECT_NEAR(s.x[1], -1.0, 1e-6);
}

TEST(qcqp_solver, start_that_passes_the_target_test_is_returned_at_once) {
  auto s = solve(disc_program(), {-1.0, -1.0}, 1.0);
  EXPECT_EQ(s.trace, "*********** candidate_vector = {0}\n");
  EXPECT_EQ(s.x, (std::vector<double>{-1.0, -1.0}));
  EXPECT_EQ(s.active, std::vector<std::int64_t>{0});
  ASSERT_EQ(s.multipliers.size(), 1u);
  EXPECT_NEAR(s.multipliers[0], 0.5, 1e-15);
}

TEST(qcqp_solver, one_iteration_trace) {
  // From the vertex (0, 1) the estimate finds only x + y <= 1; one step adds x >= 0.
  auto s = solve(simplex_program(), {0.0, 1.0}, 1.0);
  std::string head = "*********** candidate_vector = {2}\nvalue = -5\ncV = {0, 1, 0}\nacv = {0, 2}\nlg = {";
  EXPECT_EQ(s.trace.substr(0, head.size()), head);
  EXPECT_NE(s.trace.find("}\nlH = {{2, 0}, {0, 2}}\n"), std::string::npos) << s.trace;
  EXPECT_EQ(s.multipliers.size(), 2u);
}

TEST(qcqp_solver, penalty_grows_only_when_the_normal_step_reduces_the_violation) {
  double rho = 1.0;
  // No reduction of the linearized violation: rho stays whatever the model change.
  update_penalty(rho, 0.5, 0.0, 0.5, 1e-17);
  EXPECT_EQ(rho, 1.0);
  // Reduction 0.5 with a model change of 2: -2 - (-0.5) < b = 0.25, so rho = max(2, (2 + 0.25) / 0.5).
  update_penalty(rho, 1.0, 0.0, 0.5, 2.0);
  EXPECT_DOUBLE_EQ(rho, 4.5);
}

// min 10 x + 20 x^2 - 50 y^2 in the box |x|, |y| <= 1/4 subject to
// c = 0.006 + x / 2 + x^2 - 10 y^2 >= 0. The objective falls fastest along y,
// where the constraint is concave too: with a penalty below the constraint's
// multiplier (about 20) the merit function is lowest outside the feasible
// set. The solution is y = 0 with x the larger root of c(x, 0) = 0.
TEST(qcqp_solver, a_penalty_below_the_multipliers_is_raised) {
  program_data p;
  p.g = vector_of({10.0, 0.0});
  p.h = symmetric_matrix_of(2, {40.0, 0.0, 0.0, -100.0});
  p.cv = vector_of({0.25, 0.25, 0.006});
  p.cg = n_array<double, 2>({2, 3}, 0.0);
  p.cg(0, 0) = 1.0;
  p.cg(1, 1) = 1.0;
  p.cg(0, 2) = 0.5;
  p.chiv = n_array<std::int64_t, 1>{-1, -1, 0};
  p.ch = n_array<double, 3>(shape<3>{2, 2, 1}, 0.0);
  p.ch(0, 0, 0) = 2.0;
  p.ch(1, 1, 0) = -20.0;
  p.cub = vector_of({0.5, 0.5});
  auto s = solve(p, {0.0, 0.0}, 0.25);
  double root = (-0.5 + std::sqrt(0.25 - 4.0 * 0.006)) / 2.0;
  EXPECT_NEAR(s.x[0], root, 1e-6);
  EXPECT_NEAR(s.x[1], 0.0, 1e-6);
  ASSERT_EQ(s.active, (std::vector<std::int64_t>{2}));
  // The multiplier balances the objective's slope against the constraint's.
  EXPECT_NEAR(s.multipliers[0], (10.0 + 40.0 * root) / (0.5 + 2.0 * root), 1e-4);

  double rho = 1.0;
  raise_penalty_above_multipliers(rho, vector_of({-3.0, 0.5}));
  EXPECT_EQ(rho, 6.0);
  raise_penalty_above_multipliers(rho, vector_of({5.0}));
  EXPECT_EQ(rho, 6.0);
}

TEST(qcqp_solver, infeasible_program_fails_after_its_dump) {
  // x >= 1 and x <= 0 cannot both hold.
  program_data p;
  p.g = vector_of({1.0});
  p.h = symmetric_matrix_of(1, {1.0});
  p.cv = vector_of({-1.0, 0.0});
  p.cg = n_array<double, 2>({1, 2}, 0.0);
  p.cg(0, 0) = 1.0;
  p.cg(0, 1) = -1.0;
  p.chiv = n_array<std::int64_t, 1>(shape<1>{2}, std::int64_t{-1});
  p.ch = n_array<double, 3>(shape<3>{1, 1, 0});
  bassy::panic_recovery_scope recover;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  std::string message;
  try {
    auto scope = make_scoped_allocator();
    solver_result result;
    setup_solver_result(result, scope, 1);
    result.x(0) = 0.5;
    solver(options).solve(result, p.program(), 1.0);
  } catch (bassy::panic_error const& e) {
    message = e.what();
  }
  std::cout << 0.1 << '\n';
  std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(message == "qcqp solver failed" || message == "failed to reach acceptable termination conditions")
      << message;
  EXPECT_NE(out.find("program.cV = {-1, 0}\nprogram.cG = {{1, -1}}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("program.cub = {}\n"), std::string::npos);
  // The default precision is back after the dump.
  EXPECT_EQ(out.substr(out.size() - 4), "0.1\n");

  // try_solve reports the same failure by its result, after the same dump.
  ::testing::internal::CaptureStdout();
  bool solved = true;
  {
    auto scope = make_scoped_allocator();
    solver_result result;
    setup_solver_result(result, scope, 1);
    result.x(0) = 0.5;
    solved = solver(options).try_solve(result, p.program(), 1.0);
  }
  std::string again = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(solved);
  EXPECT_NE(again.find("program.cV = {-1, 0}\nprogram.cG = {{1, -1}}\n"), std::string::npos) << again;
  // A solvable program is solved by either.
  auto disc = disc_program();
  ::testing::internal::CaptureStdout();
  auto scope = make_scoped_allocator();
  solver_result result;
  setup_solver_result(result, scope, 2);
  result.x = 0.0;
  EXPECT_TRUE(solver(options).try_solve(result, disc.program(), 1.0));
  ::testing::internal::GetCapturedStdout();
  EXPECT_NEAR(result.x(0), -1.0, 1e-6);
  EXPECT_NEAR(result.x(1), -1.0, 1e-6);
}

TEST(qcqp_solver, violated_constraints_come_first) {
  auto values = vector_of({0.5, 2.0, -1.0, 1.0, -0.1});
  auto upper = vector_of({1.0, 1.0});
  std::vector<std::int64_t> order(5);
  long two_sided = compute_violating_satisfying_constraints({order.data(), 5}, values.view(), upper.view());
  EXPECT_EQ(two_sided, 1);
  EXPECT_EQ(order, (std::vector<std::int64_t>{1, 2, 4, 0, 3}));
}

} // namespace
} // namespace telka::prgqcq
