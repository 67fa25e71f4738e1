#pragma once

#include <cstdint>
#include <memory>

#include "constrained_trust_region/subproblem/step_searcher.hpp"
#include "optimization/algorithm/constrained_objective.hpp"
#include "optimization/algorithm/constrained_optimizer_observer.hpp"
#include "optimization/constrained/termination.hpp"

// Minimisation of a constrained objective subject to its constraints
// c_j(x) >= 0 by a trust-region sequential QCQP method: each iteration tests
// the KKT conditions of the current point and otherwise asks the constrained
// step search for an acceptable step. Writes a trace to standard output.
namespace telka::ctro {

struct optimizer_options {
  // The penalty weight rho of the merit function at the start.
  double initial_penalty;
  optctm::termination_options termination;
  ctrsp::step_searcher_options step_searcher;
};
static_assert(sizeof(optimizer_options) == 16 * 8);

// How a minimisation ended: at the target, at an acceptable point where the
// step search gave up, where the step search gave up at a point that
// violates a constraint by more than the acceptable constraint tolerance
// (no feasible point was found from the start: its constraints cannot all
// be met nearby, as where every constraint depends on a variable only
// through its square and the search stands at 0), or where it gave up
// without finding a trial point at which the objective is defined (the
// objective is undefined wherever the search could still step), or where it
// gave up at a saddle: a feasible point whose Lagrangian gradient passes the
// acceptable test but whose Lagrangian Hessian curves downward along the
// active constraints, with no trial of at least the minimum radius lowering
// the merit (the objective's descent lies nearer than that radius, or its
// models fail at every radius the search may still try).
enum class finish { target, acceptable, infeasible, undefined_around, saddle };

// Every array is the caller's. Constraint gradients are n x m (column j that
// of c_j), constraint Hessians n x n x m. The multipliers and active indices
// come in with room for min(n, m) entries as their extents and leave with
// the final active count.
struct optimizer_result {
  n_array_view<double, 1> x; // in: the start point; out: the final point
  std::unique_ptr<optj::evaluation_state>* evaluation_state;
  n_array_view<double, 1> constraint_values;
  n_array_view<double, 2> constraint_gradients;
  n_array_view<double, 3> constraint_hessians;
  double value = 0.0;
  n_array_view<double, 1> gradient;
  n_array_view<double, 2, linb::symmetric_structure> hessian;
  n_array_view<double, 1> multipliers;
  n_array_view<std::int64_t, 1> active;
  optctm::termination_state termination;
  finish verdict = finish::target;
};

// Holds only pointers to its options (which must outlive it) and to an
// optional observer; a minimisation does not change it. After each accepted
// step the result holds a consistent point, so a caller that catches what
// its observer throws finds the last accepted point there.
class optimizer {
public:
  explicit optimizer(optimizer_options const& options, ctrob::optimizer_observer const* observer = nullptr) noexcept
      : options_(&options), observer_(observer) {}
  explicit optimizer(optimizer_options&&, ctrob::optimizer_observer const* = nullptr) = delete; // must outlive it

  // From a result whose start point, state, value, derivatives and
  // constraint values, gradients and Hessians are filled. When the step
  // search gives up at a point that is not acceptable: returns with the
  // verdict infeasible if that point violates a constraint, with the verdict
  // undefined_around if the last step search found no defined trial point,
  // with the verdict saddle if only the curvature test kept the point from
  // being acceptable, and fails with "unsuccessful termination" otherwise.
  // Throws optimizer_undefined_error
  // when derivatives are undefined at an accepted point.
  void minimize_after_evaluation0(optimizer_result& result, optj::constrained_objective& objective) const;

  // Evaluates the start point first (optimizer_undefined_error when undefined).
  void minimize(optimizer_result& result, optj::constrained_objective& objective) const;

private:
  optimizer_options const* options_;
  ctrob::optimizer_observer const* observer_;
};

} // namespace telka::ctro
