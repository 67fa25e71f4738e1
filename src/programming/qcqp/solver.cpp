/*
 * Minimises a quadratic objective under quadratic constraints by repeated trust-region steps.
 * solve_program keeps the iterate, its derivatives, the active set, the radius and the penalty in
 * one solver_state, whose x is the caller's result array. After setup at the start point, each
 * iteration adjusts the Lagrangian Hessian, lets the step searcher find a new point, copies that
 * point into the state, and re-estimates the multipliers before the Lagrangian is rebuilt from
 * them. The termination test then decides whether to go on. The public solve and try_solve differ
 * only in how they report a failure.
 */
#include "programming/qcqp/solver.hpp"

#include <algorithm>
#include <cfloat>
#include <iostream>

#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "linear_algebra/product/product.hpp"
#include "n_array/n_array.hpp"
#include "n_array/type/scoped_array.hpp"
#include "optimization/constrained/lagrangian.hpp"
#include "programming/lagrangian/lagrangian_estimate.hpp"
#include "programming/qcqp/constraint_evaluation.hpp"
#include "programming/qcqp/positive_definite_adjustment.hpp"
#include "programming/qcqp/step_search.hpp"

namespace telka::prgqcq {

namespace {

// Iterations that neither reach the target nor stall; beyond this many the
// solve ends as a stalled one.
constexpr long iteration_limit = 1000;

// The current iterate and what the next iteration needs from it. Apart from x, the views point
// into the scope of solve_program. The Lagrangian fields hold only for the present multipliers and
// active set, so compute_lagrangian must follow each change to those.
struct solver_state {
  n_array_view<double, 1> x;
  double value = 0.0;
  n_array_view<double, 1> model_gradient;
  n_array_view<double, 1> lagrangian_gradient;
  n_array_view<double, 2, linb::symmetric_structure> lagrangian_hessian;
  n_array_view<double, 1> multipliers;
  // The active set before the latest step, kept for the stall test.
  n_array_view<std::int64_t, 1> previous_active;
  n_array_view<std::int64_t, 1> active;
  n_array_view<double, 1> constraint_values;
  n_array_view<double, 2> constraint_gradients;
  double violation = 0.0;
  double radius = 0.0;
  // The weight of the constraint violation in the merit function; it carries over from one
  // accepted step to the next.
  double penalty = 1.0;
  double step_length = DBL_MAX;
};

// The multiplier and active-set views start with extent 0 over buffers of min(n, m) entries, so
// their extents are counts and not capacities.
void setup_solver_state(solver_state& state, scoped_allocator& scope, n_array_view<double, 1> x, long m) {
  long n = x.extent(0);
  long capacity = std::min(n, m);
  state.x = x;
  state.model_gradient = allocate_scoped_array<double, 1>(scope, {n});
  state.lagrangian_gradient = allocate_scoped_array<double, 1>(scope, {n});
  state.lagrangian_hessian = allocate_scoped_array<double, 2>(scope, {n, n}).as<linb::symmetric_structure>();
  state.multipliers = {allocate_scoped_array<double, 1>(scope, {capacity}).data(), 0};
  state.previous_active = {allocate_scoped_array<std::int64_t, 1>(scope, {capacity}).data(), 0};
  state.active = {allocate_scoped_array<std::int64_t, 1>(scope, {capacity}).data(), 0};
  state.constraint_values = allocate_scoped_array<double, 1>(scope, {m});
  state.constraint_gradients = allocate_scoped_array<double, 2>(scope, {n, m});
}

void compute_lagrangian(solver_state& state, qcq_program const& program) {
  optcr::compute_lagrangian_gradient(state.lagrangian_gradient, state.model_gradient, state.active, state.multipliers,
                                     state.constraint_gradients);
  optcr::compute_lagrangian_hessian(state.lagrangian_hessian, program.hessian, state.active, state.multipliers,
                                    program.cHiv, program.cH);
}

void initializer_solver_state(solver_state& state, qcq_program const& program, double initial_radius,
                              double tolerance) {
  long n = state.x.extent(0);
  auto scope = make_scoped_allocator();
  // H x is computed once for both the value, g.x + 0.5 x.(H x), and the gradient, H x + g.
  auto hx = linp::product(scope, 1.0, program.hessian, state.x);
  double gx = 0.0;
  double xhx = 0.0;
  for (long i = 0; i < n; ++i) {
    gx += program.gradient(i) * state.x(i);
    xhx += state.x(i) * hx(i);
  }
  state.value = gx + 0.5 * xhx;
  for (long i = 0; i < n; ++i) state.model_gradient(i) = hx(i) + program.gradient(i);
  compute_updated_constraint_value_gradient(state.constraint_values, state.constraint_gradients, program.cV, program.cG,
                                            program.cHiv, program.cH, state.x);
  // Needs the model gradient and the constraint values and gradients filled above; the multipliers
  // it leaves are what compute_lagrangian reads next.
  prglg::estimate_lagrangian(state.multipliers, state.active, state.model_gradient, state.constraint_values, tolerance,
                             state.constraint_gradients, program.cub);
  compute_lagrangian(state, program);
  state.violation = compute_constraint_violation_norm(state.constraint_values);
  state.radius = initial_radius;
  state.penalty = 1.0;
  state.step_length = DBL_MAX;
}

void compute_termination(optctm::termination_state& termination, solver_state const& state,
                         qcq_program const& program, optctm::termination_options const& options) {
  optctm::compute_termination_state(termination,
                                    {state.lagrangian_gradient, state.lagrangian_hessian, state.constraint_values,
                                     state.constraint_gradients, program.cub, state.multipliers, state.active},
                                    options);
}

// One iteration; false when the step search gave up.
bool iterate_solver_state(solver_state& state, qcq_program const& program, solver_options const& options) {
  auto scope = make_scoped_allocator();
  long n = state.x.extent(0);
  long m = state.constraint_values.extent(0);
  // The view is resized before the copy, as the active set may have grown or shrunk since the last
  // iteration.
  state.previous_active = {state.previous_active.data(), state.active.extent(0)};
  state.previous_active.assign(state.active);

  n_array_view<double const, 2, linb::symmetric_structure> adjusted;
  // adjusted may be a view of state.lagrangian_hessian itself, so that matrix must not be
  // rewritten until the step search is over.
  apply_positive_definite_adjustment(adjusted, scope, state.lagrangian_hessian);

  long capacity = std::min(n, m);
  // The trial gets arrays of its own because the search reads the state's arrays through problem
  // in every trial.
  step_searcher_result trial;
  trial.x = allocate_scoped_array<double, 1>(scope, {n});
  trial.model_gradient = allocate_scoped_array<double, 1>(scope, {n});
  trial.constraint_values = allocate_scoped_array<double, 1>(scope, {m});
  trial.constraint_gradients = allocate_scoped_array<double, 2>(scope, {n, m});
  trial.multipliers = allocate_scoped_array<double, 1>(scope, {capacity});
  trial.active = allocate_scoped_array<std::int64_t, 1>(scope, {capacity});
  trial.radius = state.radius;
  trial.penalty = state.penalty;
  step_search_problem problem{&program,
                              state.x,
                              state.value,
                              state.model_gradient,
                              state.lagrangian_hessian,
                              adjusted,
                              state.constraint_values,
                              state.constraint_gradients,
                              state.active,
                              state.violation};
  step_searcher searcher(options.step_searcher);
  // A failed search returns before anything but previous_active has changed, so the caller's
  // termination state still describes this point.
  if (!searcher.find_acceptable_step(trial, problem)) return false;

  state.x.assign(trial.x);
  state.value = trial.value;
  state.model_gradient.assign(trial.model_gradient);
  // The number of active constraints can differ from the last one, so both views are resized over
  // their buffers before the copy.
  long k = trial.active.extent(0);
  state.multipliers = {state.multipliers.data(), k};
  state.active = {state.active.data(), k};
  state.multipliers.assign(trial.multipliers);
  state.active.assign(trial.active);
  state.constraint_values.assign(trial.constraint_values);
  state.constraint_gradients.assign(trial.constraint_gradients);
  state.violation = trial.violation;
  state.radius = trial.radius;
  state.penalty = trial.penalty;
  state.step_length = trial.step_length;

  // The multipliers so far come from the step's quadratic program. They are fitted again to the
  // gradients at the new point, with their signs as input, and the active set may shrink here.
  prglg::estimate_lagrange_multipliers(state.multipliers, state.active, state.model_gradient,
                                       state.constraint_gradients);
  compute_lagrangian(state, program);
  return true;
}

void write_program(std::ostream& out, qcq_program const& program) {
  out << "program.gradient = " << program.gradient << '\n';
  out << "program.hessian = " << program.hessian << '\n';
  out << "program.cV = " << program.cV << '\n';
  out << "program.cG = " << program.cG << '\n';
  out << "program.cHiv = " << program.cHiv << '\n';
  out << "program.cH = " << program.cH << '\n';
  out << "program.cub = " << program.cub << '\n';
}

// The failure dumps are written with 17 significant digits; the stream's
// precision is restored afterwards.
void write_failure_dump(solver_state const& state, qcq_program const& program,
                        optctm::termination_state const& termination, n_array_view<double const, 1> x0) {
  auto& out = std::cout;
  auto precision = out.precision(17);
  out << "termination: reached_acceptable_constraint_conditions = "
      << (termination.reached_acceptable_constraint_conditions ? 1 : 0) << '\n';
  out << "lg = " << state.lagrangian_gradient << '\n';
  out << "lH = " << state.lagrangian_hessian << '\n';
  out << "acv = " << state.active << '\n';
  out << "lmv = " << state.multipliers << '\n';
  write_program(out, program);
  out << "program.x0 = " << x0 << '\n';
  out.precision(precision);
}

void write_stall_dump(qcq_program const& program) {
  auto& out = std::cout;
  auto precision = out.precision(17);
  write_program(out, program);
  out.precision(precision);
}

} // namespace

// The same length goes to all three, and n is enough for each because the active set has at most
// min(n, m) entries. A new x is given no value here, though the solve reads it as the start point.
void setup_solver_result(solver_result& result, scoped_allocator& scope, long length) {
  if (result.x.extent(0) == 0) result.x = allocate_scoped_array<double, 1>(scope, {length});
  if (result.active.extent(0) == 0) result.active = allocate_scoped_array<std::int64_t, 1>(scope, {length});
  if (result.multipliers.extent(0) == 0) result.multipliers = allocate_scoped_array<double, 1>(scope, {length});
}

namespace {

// solved also covers a solve that ended at a point that is only acceptable, short of the target.
enum class solve_status { solved, step_search_failed, stalled };

solve_status solve_program(solver_options const& options, solver_result& result, qcq_program const& program,
                           double initial_radius) {
  auto scope = make_scoped_allocator();
  long n = result.x.extent(0);
  long m = program.cV.extent(0);
  auto x0 = allocate_scoped_array<double, 1>(scope, {n});
  // The iteration overwrites result.x, and the failure dump needs the start point.
  x0.assign(result.x);
  solver_state state;
  setup_solver_state(state, scope, result.x, m);
  initializer_solver_state(state, program, initial_radius, options.termination.acceptable_constraint_tolerance);

  optctm::termination_state termination;
  compute_termination(termination, state, program, options.termination);
  for (long iteration = 0; !termination.target; ++iteration) {
    bassy::check_interruption();
    if (!iterate_solver_state(state, program, options)) {
      // With no further step to be found, an acceptable point still counts as solved.
      if (termination.acceptable) break;
      write_failure_dump(state, program, termination, x0);
      return solve_status::step_search_failed;
    }
    std::cout << "value = " << state.value << '\n';
    std::cout << "cV = " << state.constraint_values << '\n';
    std::cout << "acv = " << state.active << '\n';
    std::cout << "lg = " << state.lagrangian_gradient << '\n';
    std::cout << "lH = " << state.lagrangian_hessian << '\n';
    compute_termination(termination, state, program, options.termination);
    if (termination.target) break;
    // Both conditions are needed: a tiny step that changes the active set may open the way to
    // longer ones. With a stall tolerance of 0 this is never true, as no step length is below 0.
    bool stalled = options.stall_tolerance > state.step_length && are_equal(state.active, state.previous_active);
    // iteration counts from 0, so the limit is met at iteration 999, after 1000 steps.
    if (stalled || iteration + 1 >= iteration_limit) {
      if (termination.acceptable) break;
      write_stall_dump(program);
      return solve_status::stalled;
    }
  }

  // x needs no copy, since the state worked in result.x. The other two views are cut to the final
  // count, so their extents no longer tell how much room the buffers have.
  long k = state.active.extent(0);
  result.active = {result.active.data(), k};
  result.multipliers = {result.multipliers.data(), k};
  result.active.assign(state.active);
  result.multipliers.assign(state.multipliers);
  return solve_status::solved;
}

} // namespace

void solver::solve(solver_result& result, qcq_program const& program, double initial_radius) const {
  switch (solve_program(*options_, result, program, initial_radius)) {
  case solve_status::solved:
    return;
  case solve_status::step_search_failed:
    TELKA_PANIC("qcqp solver failed");
  case solve_status::stalled:
    TELKA_PANIC("failed to reach acceptable termination conditions");
  }
}

// result.x has moved with the iterates even when this returns false, so a retry from the same
// start must set it again.
bool solver::try_solve(solver_result& result, qcq_program const& program, double initial_radius) const {
  return solve_program(*options_, result, program, initial_radius) == solve_status::solved;
}

} // namespace telka::prgqcq
