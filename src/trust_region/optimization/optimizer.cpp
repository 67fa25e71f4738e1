#include "trust_region/optimization/optimizer.hpp"

#include <utility>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/local_quadratic_approximation.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "trust_region/optimization/initial_trust_region_radius.hpp"
#include "trust_region/optimization/point_evaluation.hpp"

namespace telka::trno {

namespace {

// The iterate over the result's arrays and state owner.
struct optimizer_state {
  n_array_view<double, 1> x;
  n_array_view<double, 1> gradient;
  n_array_view<double, 2, linb::symmetric_structure> hessian;
  std::unique_ptr<optj::evaluation_state>* evaluation_state;
  double* value;
  n_array_view<double, 1> scale; // always 1: no rescaling here
  // The subproblem's lambda and the radius, carried from one step search to
  // the next.
  double shift;
  double radius;
  // Where trial points are evaluated; it changes places with the current
  // state when a step is accepted.
  std::unique_ptr<optj::evaluation_state> trial_evaluation_state;
};

// One step: false when the step search gave up or found no step that moves.
// The trial point's gradient and Hessian are computed before the iterate
// moves, so that undefined ones leave the result at the last accepted point.
bool iterate_optimizer_state(optimizer_state& state, optimizer_options const& options,
                             trnob::optimizer_observer const* observer, optj::objective& f) {
  long n = state.x.extent(0);
  auto scope = make_scoped_allocator();
  trnsp::step_search_attempt attempt =
      opttr::start_step_search(scope, n, state.trial_evaluation_state.get(), state.radius, state.shift);

  // The observer is told of every trial point whose value is defined, with
  // the point it was tried from.
  optj::evaluation_state* current_state = state.evaluation_state->get();
  auto evaluate = [&](trnsp::step_search_attempt& a) {
    if (!opttr::evaluate_trial_value(f, a)) return false;
    if (observer != nullptr && observer->observes_trial_step_evaluation()) {
      observer->on_trial_step_evaluation(f, opttr::make_trial_step_evaluation_event(
                                                {state.x, current_state, *state.value, state.gradient, state.hessian},
                                                a));
    }
    return true;
  };

  trnsp::trust_region_adjuster adjuster(options.trust_region_adjuster);
  trnsp::step_searcher searcher(options.step_searcher, adjuster);
  optb::local_quadratic_approximation model{state.x, *state.value, state.scale, state.gradient, state.hessian};
  if (!searcher.find_acceptable_step(attempt, evaluate, model)) return false;
  // An accepted step that leaves x where it is (a zero step at a stationary
  // point) would be repeated forever: the search has nothing to offer.
  if (opttr::is_same_point(attempt.trial_x, state.x)) return false;

  n_array<double, 1> trial_gradient(n, &scope);
  n_array<double, 2, linb::symmetric_structure> trial_hessian({n, n}, &scope);
  if (!f.compute_gradient_hessian(attempt.trial_x, attempt.trial_evaluation_state, trial_gradient.view(),
                                  trial_hessian.view()) ||
      !opttr::is_finite_evaluation(trial_gradient, trial_hessian))
    throw optb::optimizer_undefined_error();

  state.x.assign(attempt.trial_x);
  std::swap(*state.evaluation_state, state.trial_evaluation_state);
  *state.value = attempt.trial_value;
  state.gradient.assign(trial_gradient);
  state.hessian.assign(trial_hessian);
  state.shift = attempt.shift;
  state.radius = adjuster.adjust_on_accept(attempt);
  f.rebase(state.x, state.evaluation_state->get());
  return true;
}

} // namespace

void optimizer::minimize(optimizer_result& result, optj::objective& objective) const {
  *result.evaluation_state = objective.make_evaluation_state();
  optj::evaluation_state* state = result.evaluation_state->get();
  if (!objective.compute_evaluation_state(result.x, state) ||
      !objective.compute_value_gradient_hessian(result.x, state, result.value, result.gradient, result.hessian) ||
      !basmt::is_finite(result.value) || !opttr::is_finite_evaluation(result.gradient, result.hessian))
    throw optb::optimizer_undefined_error();
  objective.rebase(result.x, state);
  minimize_after_evaluation0(result, objective);
}

namespace {

// A run whose step search gave up at a point that is not acceptable (its line stays: the failure text has it).
[[noreturn]] void fail_unsuccessful_termination() { TELKA_PANIC("unsuccessful termination"); }

// One iteration from a point whose termination state is given. A step is
// only taken from a point that already passes the target when the loop makes
// its one obligatory step; a subproblem that stalls there (a gradient at
// rounding along a direction of curvature at rounding, as for two equal
// features at a ridge penalty near 0) has nothing to improve on, and the
// point stands as the result.
bool iterate_from(optimizer_state& state, opttrm::termination_state const& termination,
                  optimizer_options const& options, trnob::optimizer_observer const* observer, optj::objective& f) {
  try {
    return iterate_optimizer_state(state, options, observer, f);
  } catch (optb::optimizer_subproblem_error const&) {
    if (!termination.target) throw;
    return false;
  }
}

} // namespace

void optimizer::minimize_after_evaluation0(optimizer_result& result, optj::objective& objective) const {
  long n = result.x.extent(0);
  auto scope = make_scoped_allocator();
  n_array<double, 1> scale({n}, 1.0, &scope);
  optimizer_state state{result.x,
                        result.gradient,
                        result.hessian,
                        result.evaluation_state,
                        &result.value,
                        scale.view(),
                        0.0,
                        opttr::compute_initial_trust_region_radius(result.x, result.gradient, result.hessian),
                        objective.make_evaluation_state()};

  if (n == 0) {
    result.termination.scaled_gradient_norm = 0.0;
    result.termination.acceptable = true;
    result.termination.target = true;
    return;
  }

  opttrm::termination_problem problem{result.gradient, result.hessian, result.hessian_summands};
  opttrm::compute_termination_state(result.termination, problem, options_->termination);
  // At least one step, even from a point that already passes the target.
  long iteration = 0;
  do {
    bassy::check_interruption();
    if (iteration++ == maximum_iterations || !iterate_from(state, result.termination, *options_, observer_, objective)) {
      if (result.termination.acceptable) return;
      fail_unsuccessful_termination();
    }
    opttrm::compute_termination_state(result.termination, problem, options_->termination);
  } while (!result.termination.target);
}

} // namespace telka::trno
