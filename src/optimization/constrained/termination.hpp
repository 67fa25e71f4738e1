#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "n_array/type/n_array_view.hpp"

// The KKT test that ends a constrained minimization: constraint conditions
// (feasibility, active constraints at their bounds), the scaled Lagrangian
// gradient and the Lagrangian Hessian on the null space of the active
// constraints.
namespace telka::optctm {

struct termination_options {
  // Lagrangian Hessian diagonal entries below it in magnitude do not scale
  // the gradient norm; also the tolerance of the null-space eigenvalue test.
  double diagonal_threshold;
  double acceptable_gradient_tolerance;
  double target_gradient_tolerance;
  double target_constraint_tolerance;
  double acceptable_constraint_tolerance;
};

struct termination_problem_descriptor {
  n_array_view<double const, 1> lagrangian_gradient;
  n_array_view<double const, 2, linb::symmetric_structure> lagrangian_hessian;
  n_array_view<double const, 1> constraint_values;
  n_array_view<double const, 2> constraint_gradients; // n x m
  n_array_view<double const, 1> upper_bounds;         // m_u
  n_array_view<double const, 1> multipliers;
  n_array_view<std::int64_t const, 1> active;
};

struct subspace_hessian_test_result {
  bool passed;
  double smallest_eigenvalue;
};

struct termination_state {
  double scaled_gradient_norm = std::numeric_limits<double>::quiet_NaN();
  bool reached_acceptable_constraint_conditions = false;
  bool reached_target_constraint_conditions = false;
  std::optional<subspace_hessian_test_result> subspace_hessian_test;
  bool acceptable = false;
  bool target = false;
};

void compute_termination_state(termination_state& state, termination_problem_descriptor const& problem,
                               termination_options const& options);

// Active constraints at their bounds within the tolerance and every
// constraint within its bounds; the first failing constraint (or -1) goes
// to violating_index.
bool check_constraint_termination_conditions(std::int64_t& violating_index,
                                             n_array_view<double const, 1> constraint_values,
                                             n_array_view<double const, 1> upper_bounds,
                                             n_array_view<double const, 1> multipliers,
                                             n_array_view<std::int64_t const, 1> active, double tolerance);

// The smallest eigenvalue of Z^T L Z, Z a basis of the null space of the
// active gradients, at least -tolerance; with as many active constraints as
// variables the test passes with the largest double.
bool is_subspace_hessian_positive_semidefinite(double& smallest_eigenvalue,
                                               n_array_view<double const, 2, linb::symmetric_structure> hessian,
                                               n_array_view<std::int64_t const, 1> active,
                                               n_array_view<double const, 2> constraint_gradients, double tolerance);

} // namespace telka::optctm
