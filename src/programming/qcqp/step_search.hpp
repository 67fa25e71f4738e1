#pragma once

#include <cstdint>

#include "base/memory/scoped_allocator.hpp"
#include "programming/qcqp/qcq_program.hpp"

// One step of the QCQP iteration: a normal step that reduces the linearized
// infeasibility (an elastic quadratic program) plus a tangential SQP step
// within the linearized constraints, judged by the l1 merit function
// q + rho v, with a second-order correction of poor trial points.
namespace telka::prgqcq {

struct step_problem_descriptor {
  n_array_view<double const, 1> model_gradient; // H x + g
  n_array_view<double const, 2, linb::symmetric_structure> hessian;
  n_array_view<double const, 2, linb::symmetric_structure> adjusted_hessian; // B
  n_array_view<double const, 2, linb::symmetric_structure> lagrangian_hessian;
  n_array_view<double const, 1> constraint_values;
  n_array_view<double const, 2> constraint_gradients;
  n_array_view<double const, 1> upper_bounds;
  double violation;
  n_array_view<std::int64_t const, 1> satisfied;
  n_array_view<std::int64_t const, 1> violated;
  long violated_two_sided;
  double radius;
  double penalty_step_radius_fraction;
  double penalty;
};

struct step_computation_result {
  n_array_view<double, 1> step;
  n_array_view<double, 1> multipliers;     // capacity min(n, m)
  n_array_view<std::int64_t, 1> active;    // capacity min(n, m)
  double linearized_violation = 0.0;       // v_p after the normal step
  double normal_step_curvature = 0.0;      // 0.5 p^T B p
};

// A trial point of the iteration and what is known there.
struct step_searcher_result {
  n_array_view<double, 1> x;
  double value = 0.0;
  n_array_view<double, 1> model_gradient;
  n_array_view<double, 1> constraint_values;
  n_array_view<double, 2> constraint_gradients;
  double violation = 0.0;
  n_array_view<double, 1> multipliers;
  n_array_view<std::int64_t, 1> active;
  double radius = 0.0;
  double penalty = 0.0;
  double step_length = 0.0; // largest component magnitude of the step
  double ratio = 0.0;
};

// The current point of the iteration as the step search sees it.
struct step_search_problem {
  qcq_program const* program;
  n_array_view<double const, 1> x;
  double value;
  n_array_view<double const, 1> model_gradient;
  n_array_view<double const, 2, linb::symmetric_structure> lagrangian_hessian;
  n_array_view<double const, 2, linb::symmetric_structure> adjusted_hessian;
  n_array_view<double const, 1> constraint_values;
  n_array_view<double const, 2> constraint_gradients;
  n_array_view<std::int64_t const, 1> active;
  double violation;
};

// Violated constraints (c_j < 0, or j < m_u and c_j > u_j) in increasing
// order, then the satisfied ones; the count of violated two-sided ones.
long compute_violating_satisfying_constraints(n_array_view<std::int64_t, 1> order,
                                              n_array_view<double const, 1> values,
                                              n_array_view<double const, 1> upper_bounds);

// rho grows when the predicted merit reduction falls short of half the
// normal step's share.
void update_penalty(double& penalty, double violation, double normal_step_curvature, double linearized_violation,
                    double model_change);

// The merit f + rho v is exact only while rho exceeds every multiplier of
// the linearized constraints: with a smaller rho a step that leaves the
// feasible region can lower the merit, and the iteration may settle at an
// infeasible point where the merit is stationary. A step whose multipliers
// exceed rho raises it to twice the largest one.
void raise_penalty_above_multipliers(double& penalty, n_array_view<double const, 1> multipliers);

void compute_step(step_computation_result& result, step_problem_descriptor const& problem);

class step_searcher {
public:
  explicit step_searcher(step_searcher_options const& options) noexcept : options_(&options) {}
  explicit step_searcher(step_searcher_options&&) = delete; // the options must outlive it

  // True with the accepted trial in the result (whose arrays the caller
  // provides, radius and penalty set to the current ones); false when the
  // radius falls below 1e-5.
  bool find_acceptable_step(step_searcher_result& result, step_search_problem const& problem) const;

private:
  step_searcher_options const* options_;
};

} // namespace telka::prgqcq
