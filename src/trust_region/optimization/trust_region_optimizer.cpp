/*
 * Minimizes an objective by trust-region Newton steps on a dense Hessian. The overloads given only
 * a start point evaluate it and hand over to the last overload, which owns the iterate and the
 * scratch buffers; an objective that prefers structure leaves for minimize_structured before that.
 * run_iterations then receives iterate_optimizer_state as its pass, which searches for a step,
 * computes the derivatives at the trial point, tests them and only then overwrites the iterate.
 * The result takes its arrays from the iterate at the very end.
 */
#include "trust_region/optimization/trust_region_optimizer.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/math/floating_point.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "optimization/algorithm/hessian_properties.hpp"
#include "optimization/algorithm/local_quadratic_approximation.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "trust_region/optimization/initial_trust_region_radius.hpp"
#include "trust_region/optimization/point_evaluation.hpp"
#include "trust_region/optimization/step_searcher.hpp"
#include "trust_region/optimization/structured_minimization.hpp"
#include "trust_region/optimization/trust_region_iteration.hpp"

namespace telka::opttr {

namespace {

using symmetric_matrix_t = n_array<double, 2, linb::symmetric_structure>;

// The current iterate with its dense Hessian.
struct trust_region_iteration_state {
  iteration_point point;
  symmetric_matrix_t hessian;
};

// The trial point's derivatives, copied into the iterate on acceptance.
struct trial_derivatives {
  n_array_view<double, 1> gradient;
  n_array_view<double, 2, linb::symmetric_structure> hessian;
};

// Built from views into the iterate, so the arrays behind them must stay in place while an event
// is in use.
opttob::full_evaluation_event current_event(trust_region_iteration_state const& it) {
  return {it.point.x.view(), it.point.evaluation_state.get(), it.point.value, it.point.gradient.view(),
          it.hessian.view()};
}

// Takes the iterate by mutable reference because its Hessian is moved out; nothing may read that
// Hessian afterwards.
void fill_optimizer_result(optimizer_result& result, minimization_outcome outcome,
                           optb::termination_condition_state const& test, trust_region_iteration_state& it) {
  fill_point_result(result, outcome, test, it.point);
  result.hessian.move_assign(it.hessian);
  // A result object can be reused, so a structure left by an earlier minimization has to be
  // dropped.
  result.structured_hessian = nullptr;
}

// One pass: a step search from the current point and, when it finds an
// acceptable trial point, its derivatives and the move to it. Returns the
// test the new current point passed, or not_run to go on.
termination iterate_optimizer_state(iteration_context& context, trial_derivatives trial,
                                    trust_region_iteration_state& it) {
  auto const& options = context.options;
  optj::objective& f = context.objective;
  iteration_point& point = it.point;
  long n = point.x.extent(0);
  // Declared ahead of the scaled arrays that draw on it, so that it is destroyed after them.
  auto scope = make_scoped_allocator();
  auto diagonal = opta::diagonal_of(it.hessian.view());
  auto semidefinite = [&] { return opta::is_positive_semidefinite(it.hessian.view(), options.diagonal_threshold); };

  start_iteration(context, point, diagonal);

  n_array_view<double const, 1> gradient = point.gradient.view();
  n_array_view<double const, 2, linb::symmetric_structure> hessian = it.hessian.view();
  n_array<double, 1> scaled_gradient(&scope);
  symmetric_matrix_t scaled_hessian(&scope);
  // The step is searched in scaled variables: gradient entry i is divided by s(i) and H(i, j) by
  // s(i) * s(j). With s = (2, 4), the gradient (6, 8) becomes (3, 2) and H(1, 0) = 8 becomes 1.
  if (options.rescale_hessian) {
    if (opta::compute_hessian_rescale_vector(context.scale, it.hessian.view())) {
      auto s = context.scale;
      scaled_gradient = point.gradient / s;
      scaled_hessian.resize(n, n);
      for (long j = 0; j < n; ++j)
        for (long i = j; i < n; ++i) scaled_hessian(i, j) = it.hessian(i, j) / (s(i) * s(j));
      gradient = scaled_gradient.view();
      hessian = scaled_hessian.view();
    } else {
      // Gradient and Hessian stay the unscaled views here, so the scale must go back to ones; it
      // lives in the context and may still hold an earlier pass's values.
      context.scale = 1.0;
    }
  }

  opttrs::step_search_attempt attempt =
      start_step_search(scope, n, context.trial_state.get(), point.radius, point.shift);
  auto current = current_event(it);
  auto evaluate = [&](opttrs::step_search_attempt& a) { return evaluate_observed_trial(context, current, a); };

  opttrs::trust_region_adjuster adjuster(options.trust_region_adjuster);
  opttrs::step_searcher searcher(adjuster);
  // Scale, gradient and Hessian must belong together: ones with the plain views, s with the scaled
  // ones.
  optb::local_quadratic_approximation model{
      .x = point.x.view(), .value = point.value, .scale = context.scale, .gradient = gradient, .hessian = hessian};
  bool moved;
  // Only a collapse becomes an ordinary ending here; other exceptions pass through to the caller.
  try {
    searcher.find_acceptable_step(attempt, evaluate, model);
    // An accepted step that leaves x where it is (a zero step at a
    // stationary point) would be repeated forever: it is no step.
    moved = !is_same_point(attempt.trial_x, point.x);
  } catch (optb::optimizer_trust_region_collapse_error const&) {
    moved = false;
  }
  if (!moved) {
    // The return below is reached only when this call comes back normally.
    settle_at_current_point(context, point, diagonal, semidefinite);
    return termination::acceptable_test;
  }

  // The derivatives go to the trial buffers, so a throw here leaves the iterate's gradient and
  // Hessian as they were. Finiteness is checked only after the computation reported success.
  if (!f.compute_gradient_hessian(attempt.trial_x, context.trial_state.get(), trial.gradient, trial.hessian) ||
      !is_finite_evaluation(trial.gradient, trial.hessian))
    throw optb::optimizer_undefined_error();
  auto trial_diagonal = opta::diagonal_of(trial.hessian);
  // Compares the old value with the trial value, so it has to run before the move to the trial
  // point.
  compute_termination_condition(context.last_test, point.value, attempt.trial_value, trial.gradient, trial_diagonal,
                                options.diagonal_threshold);
  bool passed =
      passes_termination_test(context.last_test, trial_diagonal, options, options.target_gradient_tolerance, [&] {
        // Tests the trial Hessian, since the iterate's still belongs to the old point.
        return opta::is_positive_semidefinite(trial.hessian, options.diagonal_threshold);
      });

  move_to_trial_point(context, point, attempt, adjuster);
  // Copied rather than swapped, because trial only views buffers that minimize owns and the next
  // pass fills again.
  point.gradient.view().assign(trial.gradient);
  it.hessian.view().assign(trial.hessian);
  return passed ? termination::target_test : termination::not_run;
}

// A target of 0 is replaced by the cube root of the value tolerance: 1e-9 gives 1e-3. The
// acceptable tolerance is raised to the target as given, not as derived: a given 1e-2 lifts an
// acceptable 1e-4 to 1e-2, while a given 0 leaves it at 1e-4.
optimizer_options normalise(optimizer_options options) {
  double given_target = options.target_gradient_tolerance;
  if (options.target_gradient_tolerance == 0.0)
    options.target_gradient_tolerance = std::pow(options.relative_value_tolerance, 1.0 / 3.0);
  options.acceptable_gradient_tolerance = std::max(options.acceptable_gradient_tolerance, given_target);
  return options;
}

} // namespace

// The observer is kept as a plain pointer and not owned, so it must outlive the optimizer.
optimizer::optimizer(optimizer_options const& options, opttob::optimizer_observer const* observer)
    : options_(normalise(options)), observer_(observer) {}

bool optimizer::minimize(optj::objective& objective, optj::point_view x0, optimizer_result& result) const {
  long n = x0.extent(0);
  // Decided before anything is evaluated, so this function allocates no dense n by n Hessian for
  // such an objective.
  if (objective.prefers_structured_hessian(n)) return minimize_structured(options_, observer_, objective, x0, result);
  auto state = objective.make_evaluation_state();
  if (!objective.compute_evaluation_state(x0, state.get())) throw optb::optimizer_undefined_error();
  optj::evaluation_viewable<basvw::owner_kind> evaluation;
  // The objective writes through views, so the arrays need their extents first.
  evaluation.gradient.resize(n);
  evaluation.hessian.resize(n, n);
  if (!objective.compute_value_gradient_hessian(x0, state.get(), evaluation.value, evaluation.gradient.view(),
                                                evaluation.hessian.view()))
    throw optb::optimizer_undefined_error();
  return minimize(objective, x0, std::move(state), std::move(evaluation), result);
}

bool optimizer::minimize(optimizer_result& result, optj::objective& objective, optj::point_view x0) const {
  return minimize(objective, x0, result);
}

optimizer_result optimizer::minimize(optj::objective& objective, optj::point_view x0) const {
  optimizer_result result;
  minimize(objective, x0, result);
  return result;
}

// Consumes state0 and evaluation0. Mismatched extents count as a caller's mistake and panic, while
// a value or derivative that is not finite throws optimizer_undefined_error.
bool optimizer::minimize(optj::objective& objective, optj::point_view x0,
                         std::unique_ptr<optj::evaluation_state>&& state0,
                         optj::evaluation_viewable<basvw::owner_kind>&& evaluation0, optimizer_result& result) const {
  long n = x0.extent(0);
  if (evaluation0.gradient.extent(0) != n || evaluation0.hessian.rows() != n || evaluation0.hessian.columns() != n)
    TELKA_PANIC("start evaluation does not match the start point");
  if (!basmt::is_finite(evaluation0.value) || !is_finite_evaluation(evaluation0.gradient, evaluation0.hessian))
    throw optb::optimizer_undefined_error();

  trust_region_iteration_state it;
  // The start point is copied because x0 only views the caller's data.
  it.point.x = n_array<double, 1>(x0);
  it.point.evaluation_state = std::move(state0);
  it.point.value = evaluation0.value;
  it.point.gradient = std::move(evaluation0.gradient);
  it.hessian = std::move(evaluation0.hessian);

  // Without variables there is nothing to search, so this ends as converged before a radius is
  // computed, with a default termination condition.
  if (n == 0) {
    fill_optimizer_result(result, {.ending = termination::target_test, .hessian_positive_semidefinite = true}, {}, it);
    return true;
  }

  auto scope = make_scoped_allocator();
  // Stays at ones unless rescaling is on. The context receives a view of it, so it must live
  // through the iterations, as must the trial buffers.
  n_array<double, 1> scale({n}, 1.0, &scope);
  n_array<double, 1> trial_gradient(n, &scope);
  symmetric_matrix_t trial_hessian({n, n}, &scope);
  it.point.radius = compute_initial_trust_region_radius(it.point.x, it.point.gradient, it.hessian);
  auto context = make_iteration_context(options_, observer_, objective, scale.view());
  trial_derivatives trial{.gradient = trial_gradient.view(), .hessian = trial_hessian.view()};

  termination ending = run_iterations(
      context, [&] { return iterate_optimizer_state(context, trial, it); }, [&] { return current_event(it); });
  bool converged = is_converged(ending);
  // A converged ending already implies the test was passed, so the Hessian is tested only after a
  // failure. This must precede the fill below, which moves the Hessian away.
  bool semidefinite = converged || opta::is_positive_semidefinite(it.hessian.view(), options_.diagonal_threshold);
  fill_optimizer_result(result, {.ending = ending, .hessian_positive_semidefinite = semidefinite}, context.last_test,
                        it);
  return converged;
}

std::unique_ptr<optimizer> make_optimizer(optimizer_options const& options) {
  return std::make_unique<optimizer>(options);
}

optimizer_result minimize(optimizer const& optimizer, optj::objective& objective, optj::point_view x0) {
  return optimizer.minimize(objective, x0);
}

} // namespace telka::opttr
