/*
 * Checks the stopping tests of a constrained optimizer on problems of two or three constraints,
 * small enough to work out by hand. Verdicts and details come back through reference arguments.
 * Multipliers run in step with the active list, while constraint values and gradient columns go by
 * constraint number. The last test covers the routines that build the Lagrangian's gradient and
 * Hessian, with the sign convention L = f - sum mu_i c_i.
 */
#include "optimization/constrained/termination.hpp"

#include <cfloat>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "n_array/n_array.hpp"
#include "optimization/constrained/lagrangian.hpp"
#include "testing/array_builders.hpp"

namespace telka::optctm {
namespace {

using telka::testkit::symmetric_matrix_of;
using telka::testkit::vector_of;

constexpr termination_options options{1e-5, 0.1, 1e-5, 1e-9, 1e-4};

TEST(constrained_termination, constraint_conditions) {
  auto c = vector_of({0.0, 0.5, -1e-3});
  // The list is shorter than c: only constraint 0 has an upper bound, so 1 and 2 are bounded below
  // by 0 alone.
  auto upper = vector_of({1.0});
  std::vector<std::int64_t> active_storage{1};
  auto mu = vector_of({1.0});
  n_array_view<std::int64_t const, 1> active(active_storage.data(), 1);
  // Neither a valid index nor the -1 of success, so the first call has to overwrite it.
  std::int64_t violating = 7;
  // Active at the lower bound but 0.5 away from it.
  EXPECT_FALSE(check_constraint_termination_conditions(violating, c.view(), upper.view(), mu.view(), active, 1e-4));
  EXPECT_EQ(violating, 1);
  // Without active constraints the infeasible c_2 fails.
  EXPECT_FALSE(check_constraint_termination_conditions(violating, c.view(), upper.view(), mu.view().head(0),
                                                       active_storage.empty() ? active : active.head(0), 1e-4));
  EXPECT_EQ(violating, 2);
  // c_2 misses its bound by 1e-3, which is within 2e-3 but not within the earlier 1e-4; -1 then
  // stands for no violation.
  EXPECT_TRUE(check_constraint_termination_conditions(violating, c.view(), upper.view(), mu.view().head(0),
                                                      active.head(0), 2e-3));
  EXPECT_EQ(violating, -1);
  // A negative multiplier needs the upper bound: constraint 1 has none.
  auto negative = vector_of({-1.0});
  // The tolerance of 1.0 would accept the distance 0.5 from the lower bound, so only the
  // multiplier's sign can cause this failure.
  EXPECT_FALSE(
      check_constraint_termination_conditions(violating, c.view(), upper.view(), negative.view(), active, 1.0));
  EXPECT_EQ(violating, 1);
}

TEST(constrained_termination, full_active_set_passes_the_hessian_test_without_factorization) {
  auto l = symmetric_matrix_of(2, {-1.0, 0.0, 0.0, -1.0});
  n_array<double, 2> gradients({2, 2}, 0.0);
  gradients(0, 0) = 1.0;
  gradients(1, 1) = 1.0;
  std::vector<std::int64_t> active_storage{0, 1};
  n_array_view<std::int64_t const, 1> active(active_storage.data(), 2);
  double smallest = 0.0;
  EXPECT_TRUE(is_subspace_hessian_positive_semidefinite(smallest, l.view(), active, gradients.view(), 1e-5));
  // Two independent active gradients leave no free direction in the plane, so the curvature -1 of
  // l does not count and the smallest eigenvalue is reported as the largest double.
  EXPECT_EQ(smallest, DBL_MAX);
  // With only x active the reduced Hessian is (-1) along y.
  EXPECT_FALSE(is_subspace_hessian_positive_semidefinite(smallest, l.view(), active.head(1), gradients.view(), 1e-5));
  EXPECT_NEAR(smallest, -1.0, 1e-15);
}

TEST(constrained_termination, target_acceptable_and_indefinite_states) {
  auto c = vector_of({0.0, 1.0});
  auto upper = vector_of({});
  n_array<double, 2> gradients({2, 2}, 0.0);
  gradients(0, 0) = 1.0;
  gradients(1, 1) = 1.0;
  std::vector<std::int64_t> active_storage{0};
  n_array_view<std::int64_t const, 1> active(active_storage.data(), 1);
  auto mu = vector_of({2.0});
  auto l = symmetric_matrix_of(2, {4.0, 0.0, 0.0, 4.0});
  // The scaled norms are 5e-7, 0.05 and 0.5: the first meets both levels, the second only the
  // acceptable one, the third neither.
  auto cases = std::vector<std::pair<std::vector<double>, std::pair<bool, bool>>>{
      {{1e-6, 0.0}, {true, true}}, {{0.0, 0.1}, {true, false}}, {{0.0, 1.0}, {false, false}}};
  for (auto const& [lg, flags] : cases) {
    auto gl = vector_of(lg);
    termination_state state;
    compute_termination_state(state, {gl.view(), l.view(), c.view(), gradients.view(), upper.view(), mu.view(), active},
                              options);
    EXPECT_NEAR(state.scaled_gradient_norm, std::max(std::fabs(lg[0]), std::fabs(lg[1])) / 2.0, 1e-15);
    EXPECT_EQ(state.acceptable, flags.first);
    EXPECT_EQ(state.target, flags.second);
    EXPECT_TRUE(state.reached_target_constraint_conditions);
    // The Hessian test is made only once the gradient is small enough to be acceptable, so for 0.5
    // the optional stays empty.
    EXPECT_EQ(state.subspace_hessian_test.has_value(), flags.first);
  }
  // Negative curvature along the free direction y: neither acceptable nor target.
  auto indefinite = symmetric_matrix_of(2, {4.0, 0.0, 0.0, -4.0});
  // With a zero gradient and satisfied constraints, the Hessian alone can cause the refusal.
  auto gl = vector_of({0.0, 0.0});
  termination_state state;
  compute_termination_state(state,
                            {gl.view(), indefinite.view(), c.view(), gradients.view(), upper.view(), mu.view(), active},
                            options);
  ASSERT_TRUE(state.subspace_hessian_test.has_value());
  EXPECT_FALSE(state.subspace_hessian_test->passed);
  EXPECT_NEAR(state.subspace_hessian_test->smallest_eigenvalue, -4.0, 1e-14);
  EXPECT_FALSE(state.acceptable);
  EXPECT_FALSE(state.target);
}

TEST(constrained_termination, lagrangian_gradient_and_hessian) {
  n_array<double, 2> gradients({2, 3}, 0.0);
  gradients(0, 0) = 1.0;
  gradients(1, 1) = 1.0;
  gradients(0, 2) = -1.0;
  gradients(1, 2) = -1.0;
  auto g = vector_of({-2.0, -4.0});
  std::vector<std::int64_t> active_storage{0, 2};
  n_array_view<std::int64_t const, 1> active(active_storage.data(), 2);
  auto mu = vector_of({2.0, 4.0});
  n_array<double, 1> gl(2);
  // g - 2 (1, 0) - 4 (-1, -1) = (-2 - 2 + 4, -4 + 4) = (0, 0), exact in doubles, hence the exact
  // comparisons.
  optcr::compute_lagrangian_gradient(gl.view(), g.view(), active, mu.view(), gradients.view());
  EXPECT_EQ(gl(0), 0.0);
  EXPECT_EQ(gl(1), 0.0);
  // Hessians: c_2 quadratic with C = -2 I (index form: c_0 linear, c_2 at slice 0).
  auto h = symmetric_matrix_of(2, {2.0, 0.0, 0.0, 2.0});
  n_array<double, 3> hessians({2, 2, 1}, 0.0);
  hessians(0, 0, 0) = -2.0;
  hessians(1, 1, 0) = -2.0;
  std::vector<std::int64_t> index_storage{-1, -1, 0};
  n_array_view<std::int64_t const, 1> index(index_storage.data(), 3);
  n_array<double, 2, linb::symmetric_structure> l({2, 2});
  // Each diagonal entry is 2 - 4 * (-2) = 10. The multiplier 4 is found by constraint 2's position
  // in the active list, its Hessian by the slice number in index; constraint 0 has index -1 and
  // adds nothing.
  optcr::compute_lagrangian_hessian(l.view(), h.view(), active, mu.view(), index, hessians.view());
  EXPECT_EQ(l(0, 0), 10.0);
  EXPECT_EQ(l(1, 0), 0.0);
  EXPECT_EQ(l(1, 1), 10.0);
}

} // namespace
} // namespace telka::optctm
