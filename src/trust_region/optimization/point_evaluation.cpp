/*
 * Small helpers for one trust-region step: set up the attempt record, evaluate its trial point,
 * test whether the point moved and whether its derivatives are finite, and package the data for an
 * observer. They keep no state of their own; results travel in the attempt that the caller passes
 * along.
 */
#include "trust_region/optimization/point_evaluation.hpp"

#include "base/math/floating_point.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::opttr {

bool is_finite_evaluation(n_array_view<double const, 1> gradient,
                          n_array_view<double const, 2, linb::symmetric_structure> hessian) {
  return narpty::all_finite(gradient) && narpty::all_finite(hessian);
}

bool evaluate_trial_value(optj::objective& objective, opttrs::step_search_attempt& attempt) {
  // The order matters: the value is computed from the state filled just before, and trial_value is
  // tested only once compute_value has succeeded. On false it may hold no usable number.
  return objective.compute_evaluation_state(attempt.trial_x, attempt.trial_evaluation_state) &&
         objective.compute_value(attempt.trial_x, attempt.trial_evaluation_state, attempt.trial_value) &&
         basmt::is_finite(attempt.trial_value);
}

bool is_same_point(n_array_view<double const, 1> trial_x, n_array_view<double const, 1> x) {
  // Exact comparison without tolerance, so a tiny real move still counts as a step. A NaN
  // coordinate compares unequal, and empty points are the same.
  for (long i = 0; i < x.extent(0); ++i)
    if (trial_x(i) != x(i)) return false;
  return true;
}

opttrs::step_search_attempt start_step_search(scoped_allocator& scope, long n,
                                              optj::evaluation_state* trial_evaluation_state, double radius,
                                              double shift) {
  // Fields not set below keep their defaults; num_subproblem_solutions must start at 0, as the
  // step search takes that to mean nothing has been solved yet.
  opttrs::step_search_attempt attempt;
  // Memory of the caller's scope: the attempt must not be used after that scope ends.
  attempt.trial_x = allocate_scoped_array<double, 1>(scope, {n});
  attempt.trial_evaluation_state = trial_evaluation_state;
  attempt.step = allocate_scoped_array<double, 1>(scope, {n});
  attempt.radius = radius;
  attempt.shift = shift;
  return attempt;
}

opttob::trial_step_evaluation_event make_trial_step_evaluation_event(opttob::full_evaluation_event const& current,
                                                                     opttrs::step_search_attempt const& attempt) {
  // Filled by position, so the order must follow the event's members: first the current point,
  // then the trial.
  return {current.x,
          current.evaluation_state,
          current.value,
          current.gradient,
          current.hessian,
          attempt.step,
          attempt.step_length,
          attempt.trial_x,
          attempt.trial_evaluation_state,
          attempt.trial_value,
          attempt.predicted_change};
}

} // namespace telka::opttr
