#include "constrained_trust_region/optimization/optimizer.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <utility>

#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "n_array/n_array.hpp"
#include "n_array/type/scoped_array.hpp"
#include "optimization/algorithm/hessian_properties.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "optimization/constrained/lagrangian.hpp"
#include "programming/lagrangian/lagrangian_estimate.hpp"
#include "programming/qcqp/constraint_evaluation.hpp"
#include "programming/qcqp/positive_definite_adjustment.hpp"
#include "trust_region/optimization/initial_trust_region_radius.hpp"

namespace telka::ctro {

namespace {

// Outer iterations; each accepted step lowers the merit function, so a
// minimisation that has not ended by then is treated as one whose step
// search gave up.
constexpr long iteration_limit = 10000;

struct optimizer_state {
  optimizer_result* result;
  // The step search's view of the current constraint values.
  n_array_view<double, 1> constraint_values_copy;
  // The active set handed to the step search (it keeps constraints whose
  // refined multiplier vanished).
  n_array_view<std::int64_t, 1> step_active;
  double violation = 0.0;
  n_array_view<double, 2, linb::symmetric_structure> lagrangian_hessian;
  n_array_view<double, 1> lagrangian_gradient;
  double penalty = 0.0;
  double radius = 0.0;
  std::unique_ptr<optj::evaluation_state> trial_state;
  // Whether the last step search evaluated a trial point where the
  // objective is defined.
  bool defined_trial = false;
};

long capacity_of(optimizer_result const& result) {
  return std::min(result.x.extent(0), result.constraint_values.extent(0));
}

void compute_lagrangian(optimizer_state& state) {
  auto& r = *state.result;
  optcr::compute_lagrangian_gradient(state.lagrangian_gradient, r.gradient, r.active, r.multipliers,
                                     r.constraint_gradients);
  optcr::compute_lagrangian_hessian(state.lagrangian_hessian, r.hessian, r.active, r.multipliers,
                                    r.constraint_hessians);
}

void setup_optimizer_state(optimizer_state& state, scoped_allocator& scope, optimizer_result& result,
                           optj::constrained_objective const& objective) {
  long n = result.x.extent(0);
  long m = result.constraint_values.extent(0);
  state.result = &result;
  state.constraint_values_copy = allocate_scoped_array<double, 1>(scope, {m});
  state.step_active = {allocate_scoped_array<std::int64_t, 1>(scope, {capacity_of(result)}).data(), 0};
  state.lagrangian_hessian = allocate_scoped_array<double, 2>(scope, {n, n}).as<linb::symmetric_structure>();
  state.lagrangian_gradient = allocate_scoped_array<double, 1>(scope, {n});
  state.trial_state = objective.make_evaluation_state();
}

void initialize_optimizer_state(optimizer_state& state, optimizer_options const& options) {
  auto& r = *state.result;
  state.penalty = options.initial_penalty;
  state.radius = opttr::compute_initial_trust_region_radius(r.x, r.gradient, r.hessian);
  state.constraint_values_copy.assign(r.constraint_values);
  r.active = {r.active.data(), 0};
  r.multipliers = {r.multipliers.data(), 0};
  // The objective's constraint gradients are evaluated sums: one whose
  // terms cancel (a constraint that vanishes along a face) is rounding of
  // their scale, and taking it as independent would give that constraint a
  // multiplier of order 2^52, after which the step search accepts no step.
  prglg::estimate_lagrangian(r.multipliers, r.active, r.gradient, r.constraint_values,
                             options.termination.acceptable_constraint_tolerance, r.constraint_gradients, {},
                             std::numeric_limits<double>::epsilon() *
                                 prglg::compute_gradient_scale(r.gradient, r.constraint_gradients));
  compute_lagrangian(state);
  state.violation = prgqcq::compute_constraint_violation_norm(r.constraint_values);
}

double distance_inf(n_array_view<double const, 1> a, n_array_view<double const, 1> b) {
  double d = 0.0;
  for (long i = 0; i < a.extent(0); ++i) d = std::max(d, std::fabs(a(i) - b(i)));
  return d;
}

// A step search that gave up at a point that is not acceptable worked with
// the active set and multipliers carried over from the steps before, with
// the penalty they raised and with a radius shrunk by them. Those can be
// artefacts: along a face on which a constraint vanishes identically, its
// derivative across the face is a cancellation (1.6e-15 beside 21.7 in g)
// that least squares turns into a multiplier of 4.5e13; near theta = 0 of
// a classification fit, multipliers of 1e4 to 1e8 raise the penalty until
// no trial lowers the merit. Before failing, the point is taken once as a
// start would take it: derivative entries at the rounding of their row
// cleared, the active set and multipliers estimated afresh, the penalty
// and the radius reset. Only searches that would otherwise fail come here,
// and a give-up before the search has moved on from a retaken point fails.
void retake_current_point(optimizer_state& state, optimizer_options const& options) {
  auto& r = *state.result;
  prglg::clear_rounding_level_entries(r.constraint_gradients, r.gradient);
  state.step_active = {state.step_active.data(), 0};
  initialize_optimizer_state(state, options);
}

void fill_trial_step_evaluation_event(ctrob::trial_step_evaluation_event& event, optimizer_result& r,
                                      optj::evaluation_state* trial_state, n_array_view<double const, 1> trial_x,
                                      double trial_value, n_array_view<double const, 1> trial_values) {
  event = {r.x,
           r.evaluation_state,
           r.value,
           r.gradient,
           r.hessian,
           r.constraint_values,
           r.constraint_gradients,
           r.constraint_hessians,
           trial_x,
           trial_state,
           trial_value,
           trial_values};
}

void observe_trial_step_evaluation(ctrob::optimizer_observer const* observer, optj::constrained_objective& objective,
                                   ctrob::trial_step_evaluation_event const& event) {
  if (observer != nullptr && observer->observes_trial_step_evaluation())
    observer->on_trial_step_evaluation(objective, event);
}

void apply_step_searcher_result(optimizer_state& state, ctrsp::step_searcher_result const& step) {
  auto& r = *state.result;
  r.x.assign(step.x);
  std::swap(*r.evaluation_state, state.trial_state);
  state.violation = step.violation;
  r.constraint_values.assign(step.constraint_values);
  state.constraint_values_copy.assign(step.constraint_values_copy);
  r.value = step.value;
  long k = step.active.extent(0);
  r.multipliers = {r.multipliers.data(), k};
  r.active = {r.active.data(), k};
  state.step_active = {state.step_active.data(), k};
  r.multipliers.assign(step.multipliers);
  r.active.assign(step.active);
  state.step_active.assign(step.active);
  state.radius = step.radius;
  state.penalty = step.penalty;
}

// One iteration; false when the step search gave up.
bool iterate_optimizer_state(optimizer_state& state, optimizer_options const& options,
                             ctrob::optimizer_observer const* observer, optj::constrained_objective& objective) {
  auto scope = make_scoped_allocator();
  auto& r = *state.result;
  long n = r.x.extent(0);
  long m = r.constraint_values.extent(0);
  long capacity = capacity_of(r);
  n_array_view<double const, 2, linb::symmetric_structure> adjusted;
  prgqcq::apply_positive_definite_adjustment(adjusted, scope, state.lagrangian_hessian);

  ctrsp::evaluation0_descriptor current{r.x,
                                        r.value,
                                        r.gradient,
                                        r.hessian,
                                        adjusted,
                                        state.step_active,
                                        state.constraint_values_copy,
                                        r.constraint_gradients,
                                        r.constraint_hessians,
                                        state.violation,
                                        r.multipliers};
  ctrsp::step_searcher_result step;
  step.x = allocate_scoped_array<double, 1>(scope, {n});
  step.trial_state = state.trial_state.get();
  step.constraint_values = allocate_scoped_array<double, 1>(scope, {m});
  step.constraint_values_copy = allocate_scoped_array<double, 1>(scope, {m});
  step.multipliers = allocate_scoped_array<double, 1>(scope, {capacity});
  step.active = allocate_scoped_array<std::int64_t, 1>(scope, {capacity});
  step.radius = state.radius;
  step.penalty = state.penalty;

  state.defined_trial = false;
  auto evaluate = [&](double& value, n_array_view<double, 1> values, n_array_view<double, 1> copy,
                      optj::evaluation_state* trial_state, n_array_view<double const, 1> x,
                      ctrob::subproblem_step_event const&) {
    if (!objective.compute_evaluation_state(x, trial_state) ||
        !objective.compute_constraint_value(values, trial_state, x) || !objective.compute_value(x, trial_state, value))
      return false;
    state.defined_trial = true;
    copy.assign(values);
    if (observer != nullptr && observer->observes_trial_step_evaluation()) {
      ctrob::trial_step_evaluation_event event;
      fill_trial_step_evaluation_event(event, r, trial_state, x, value, values);
      observe_trial_step_evaluation(observer, objective, event);
    }
    return true;
  };
  ctrsp::step_searcher searcher(options.step_searcher);
  if (!searcher.find_acceptable_step(step, evaluate, current)) return false;

  apply_step_searcher_result(state, step);
  optj::evaluation_state* s = r.evaluation_state->get();
  if (!objective.compute_gradient_hessian(r.x, s, r.gradient, r.hessian) ||
      !objective.compute_constraint_gradient_hessian(r.constraint_gradients, r.constraint_hessians, s, r.x))
    throw optb::optimizer_undefined_error();
  objective.rebase(r.x, s);
  prglg::estimate_lagrange_multipliers(r.multipliers, r.active, r.gradient, r.constraint_gradients);
  compute_lagrangian(state);
  return true;
}

void compute_termination(optimizer_state& state, optimizer_options const& options) {
  auto& r = *state.result;
  optctm::compute_termination_state(r.termination,
                                    {state.lagrangian_gradient, state.lagrangian_hessian, r.constraint_values,
                                     r.constraint_gradients, {}, r.multipliers, r.active},
                                    options.termination);
}

void write_termination_failure(optimizer_state const& state, optimizer_options const& options) {
  auto& r = *state.result;
  auto& out = std::cout;
  out << "x = " << r.x << '\n';
  out << "ctro: termination failure: g = " << r.gradient << '\n';
  out << "ctro: termination failure: H = " << r.hessian << '\n';
  out << "ctro: termination failure: lg = " << state.lagrangian_gradient << '\n';
  out << "ctro: termination failure: lH = " << state.lagrangian_hessian << '\n';
  out << "ctro: termination failure: cv = " << r.constraint_values << '\n';
  out << "ctro: termination failure: cG = " << r.constraint_gradients << '\n';
  out << "ctro: termination failure: acv = " << r.active << '\n';
  out << "ctro: termination failure: lmv = " << r.multipliers << '\n';
  out << "ctro: termination failure: scaled_lagrangian_gradient_norminf = "
      << opta::compute_scaled_gradient_norminf(state.lagrangian_gradient, options.termination.diagonal_threshold,
                                               opta::diagonal_of(state.lagrangian_hessian))
      << '\n';
}

// Whether some c_j lies below -tolerance.
bool violates_constraints(n_array_view<double const, 1> values, double tolerance) {
  for (long j = 0; j < values.extent(); ++j)
    if (values(j) < -tolerance) return true;
  return false;
}

// Whether the last KKT test failed on the curvature test alone: the
// constraints met and the Lagrangian gradient small enough for an
// acceptable point, but the Lagrangian Hessian negative beyond the
// tolerance along the null space of the active constraints.
bool is_saddle(optctm::termination_state const& t, optimizer_options const& options) {
  return t.reached_acceptable_constraint_conditions &&
         t.scaled_gradient_norm < options.termination.acceptable_gradient_tolerance && t.subspace_hessian_test &&
         !t.subspace_hessian_test->passed;
}

// The trial state goes with the optimizer's scope; the current one stays
// in the result, and the result's arrays already hold the final point.
void fill_optimizer_result(optimizer_state& state) { state.trial_state.reset(); }

} // namespace

void optimizer::minimize_after_evaluation0(optimizer_result& result, optj::constrained_objective& objective) const {
  auto scope = make_scoped_allocator();
  optimizer_state state;
  setup_optimizer_state(state, scope, result, objective);
  initialize_optimizer_state(state, *options_);
  auto& out = std::cout;
  out << "################ starting constrained optimization\n";
  // Where the last retake happened: another one needs the search to have
  // moved by more than its minimum radius since, so that retakes do not
  // alternate with steps that change only the active set.
  auto retaken_at = allocate_scoped_array<double, 1>(scope, {result.x.extent(0)});
  bool retaken = false;
  for (long iteration = 0;; ++iteration) {
    out << "*********** iteration\n";
    compute_termination(state, *options_);
    if (result.termination.target) {
      out << "ctro: terminating target: lg = " << state.lagrangian_gradient << '\n';
      out << "ctro: terminating target: lH = " << state.lagrangian_hessian << '\n';
      result.verdict = finish::target;
      fill_optimizer_result(state);
      return;
    }
    if (iteration >= iteration_limit) break;
    bassy::check_interruption();
    if (iterate_optimizer_state(state, *options_, observer_, objective)) {
      if (retaken && distance_inf(result.x, retaken_at) > options_->step_searcher.minimum_radius) retaken = false;
      continue;
    }
    if (result.termination.acceptable || retaken) break;
    retake_current_point(state, *options_);
    retaken_at.assign(result.x);
    retaken = true;
  }
  if (result.termination.acceptable) {
    out << "ctro: terminating acceptable: lg = " << state.lagrangian_gradient << '\n';
    result.verdict = finish::acceptable;
    fill_optimizer_result(state);
    return;
  }
  write_termination_failure(state, *options_);
  if (violates_constraints(result.constraint_values, options_->termination.acceptable_constraint_tolerance)) {
    result.verdict = finish::infeasible;
    fill_optimizer_result(state);
    return;
  }
  if (!state.defined_trial) {
    result.verdict = finish::undefined_around;
    fill_optimizer_result(state);
    return;
  }
  if (is_saddle(result.termination, *options_)) {
    result.verdict = finish::saddle;
    fill_optimizer_result(state);
    return;
  }
  TELKA_PANIC("unsuccessful termination");
}

void optimizer::minimize(optimizer_result& result, optj::constrained_objective& objective) const {
  *result.evaluation_state = objective.make_evaluation_state();
  optj::evaluation_state* s = result.evaluation_state->get();
  if (!objective.compute_evaluation_state(result.x, s) ||
      !objective.compute_value_gradient_hessian(result.x, s, result.value, result.gradient, result.hessian) ||
      !objective.compute_constraint_value_gradient_hessian(result.constraint_values, result.constraint_gradients,
                                                           result.constraint_hessians, s, result.x))
    throw optb::optimizer_undefined_error();
  objective.rebase(result.x, s);
  minimize_after_evaluation0(result, objective);
}

} // namespace telka::ctro
