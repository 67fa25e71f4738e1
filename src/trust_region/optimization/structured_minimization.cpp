/*
 * Minimizes an objective by trust-region steps while holding the Hessian only as a structure and
 * its diagonal. The start point is evaluated in full, then the shared loop repeats one pass: scale
 * the model, search for a step, compute derivatives at the trial point into a spare buffer, test
 * them, and swap the spare with the iterate. The context carries the scale vector, the trial state
 * and the last test between passes. The iterate is moved into the result last, so nothing may read
 * its arrays or structure afterwards.
 */
#include "trust_region/optimization/structured_minimization.hpp"

#include <utility>

#include "base/math/floating_point.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "n_array/expression/reduction.hpp"
#include "optimization/algorithm/hessian_properties.hpp"
#include "optimization/algorithm/local_quadratic_approximation.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "trust_region/optimization/initial_trust_region_radius.hpp"
#include "trust_region/optimization/point_evaluation.hpp"
#include "trust_region/optimization/step_searcher.hpp"
#include "trust_region/optimization/termination.hpp"
#include "trust_region/optimization/trust_region_iteration.hpp"

namespace telka::opttr {

namespace {

// A point's Hessian in structure, with the diagonal that most tests read.
struct structured_derivatives {
  // Null until compute_derivatives has filled it, and null again when the objective reports the
  // point as undefined.
  std::unique_ptr<optb::structured_hessian> hessian;
  n_array<double, 1> diagonal;
};

// The current iterate with its Hessian in structure.
struct structured_iteration_state {
  iteration_point point;
  structured_derivatives derivatives;
};

// The trial point's gradient and structure, swapped into the iterate on
// acceptance.
struct structured_trial {
  n_array<double, 1> gradient;
  structured_derivatives derivatives;
};

// Gradient and structure at x; false when undefined or not finite.
bool compute_derivatives(optj::objective& f, optj::point_view x, optj::evaluation_state* state,
                         n_array<double, 1>& gradient, structured_derivatives& d) {
  // The outputs are overwritten before the checks, so after a false return neither gradient nor d
  // may be used.
  d.hessian = f.compute_gradient_structured_hessian(x, state, gradient.view());
  if (d.hessian == nullptr || !narpty::all_finite(gradient)) return false;
  d.hessian->compute_diagonal(d.diagonal.view());
  return narpty::all_finite(d.diagonal);
}

// The event holds views of the iterate's buffers, so it is rebuilt after each move rather than
// kept. The empty last member stands for the Hessian.
opttob::full_evaluation_event current_event(structured_iteration_state const& it) {
  return {it.point.x.view(), it.point.evaluation_state.get(), it.point.value, it.point.gradient.view(), {}};
}

// Takes the structure out of the iterate, so any last question to the Hessian must be asked before
// this call.
void fill_optimizer_result(optimizer_result& result, minimization_outcome outcome,
                           optb::termination_condition_state const& test, structured_iteration_state& it) {
  fill_point_result(result, outcome, test, it.point);
  result.hessian.resize(0, 0);
  result.structured_hessian = std::move(it.derivatives.hessian);
}

// One pass, as the dense optimizer's: a step search and, when it finds an
// acceptable trial point, its derivatives and the move to it. Returns the
// test the new current point passed, or not_run to go on.
termination iterate(iteration_context& context, structured_trial& trial, structured_iteration_state& it) {
  auto const& options = context.options;
  iteration_point& point = it.point;
  long n = point.x.extent(0);
  auto scope = make_scoped_allocator();
  auto const& hessian = *it.derivatives.hessian;
  auto semidefinite = [&] { return hessian.is_positive_semidefinite(options.diagonal_threshold); };

  start_iteration(context, point, it.derivatives.diagonal.cview());

  n_array<double, 1> scaled_gradient(point.gradient, &scope);
  n_array<double, 1> scaled_diagonal(it.derivatives.diagonal, &scope);
  // Gradient entries are divided by s and diagonal entries by s squared, which expresses the model
  // in scaled variables: with s = 2, a gradient of 6 becomes 3 and a diagonal of 8 becomes 2.
  // Without rescaling the plain copies stand.
  if (options.rescale_hessian) {
    if (opta::compute_hessian_rescale_vector(context.scale, it.derivatives.diagonal.cview())) {
      for (long i = 0; i < n; ++i) {
        double s = context.scale(i);
        scaled_gradient(i) = point.gradient(i) / s;
        scaled_diagonal(i) = it.derivatives.diagonal(i) / (s * s);
      }
    } else {
      // The scale outlives the pass, so it is reset to agree with the unscaled copies; the shifted
      // system and the norm bound below read it too.
      context.scale = 1.0;
    }
  }

  opttrs::step_search_attempt attempt =
      start_step_search(scope, n, context.trial_state.get(), point.radius, point.shift);
  auto current = current_event(it);
  auto evaluate = [&](opttrs::step_search_attempt& a) { return evaluate_observed_trial(context, current, a); };

  opttrs::trust_region_adjuster adjuster(options.trust_region_adjuster);
  // The model keeps only a raw pointer to this system, which must therefore live until the search
  // has returned.
  auto system = hessian.make_scaled_shifted_system(context.scale);
  optb::structured_quadratic_approximation model{.x = point.x.view(),
                                                 .value = point.value,
                                                 .scale = context.scale,
                                                 .gradient = scaled_gradient.view(),
                                                 .hessian = &hessian,
                                                 .scaled_diagonal = scaled_diagonal.view(),
                                                 .hessian_norm_bound = hessian.bound_scaled_norm1(context.scale),
                                                 .shifted_system = system.get()};
  // An accepted step that leaves x where it is would be repeated forever:
  // it is no step.
  bool moved = opttrs::search_acceptable_structured_step(adjuster, attempt, evaluate, model) &&
               !is_same_point(attempt.trial_x, point.x);
  if (!moved) {
    // Throws unless the current point passes the acceptable test, so the return below is reached
    // only on a pass.
    settle_at_current_point(context, point, it.derivatives.diagonal.cview(), semidefinite);
    return termination::acceptable_test;
  }

  // The trial state still belongs to the accepted point, the last one evaluated. Derivatives go
  // into the spare buffer, so if this throws, the iterate is still the previous point, whole and
  // fit to report.
  if (!compute_derivatives(context.objective, attempt.trial_x, context.trial_state.get(), trial.gradient,
                           trial.derivatives))
    throw optb::optimizer_undefined_error();
  auto trial_diagonal = trial.derivatives.diagonal.cview();
  // Must precede the move, since point.value is still the old value that the change is measured
  // from.
  compute_termination_condition(context.last_test, point.value, attempt.trial_value, trial.gradient, trial_diagonal,
                                options.diagonal_threshold);
  // Decided before the swap, while the trial's structure is still in trial, but returned after it,
  // so that a passing point is the one reported.
  bool passed =
      passes_termination_test(context.last_test, trial_diagonal, options, options.target_gradient_tolerance, [&] {
        return trial.derivatives.hessian->is_positive_semidefinite(options.diagonal_threshold);
      });

  move_to_trial_point(context, point, attempt, adjuster);
  std::swap(point.gradient, trial.gradient);
  // The old structure and gradient become the spare that the next pass overwrites; no array is
  // copied.
  std::swap(it.derivatives, trial.derivatives);
  return passed ? termination::target_test : termination::not_run;
}

structured_derivatives make_derivatives(long n) { return {.hessian = nullptr, .diagonal = n_array<double, 1>(n)}; }

} // namespace

bool minimize_structured(optimizer_options const& options, opttob::optimizer_observer const* observer,
                         optj::objective& objective, optj::point_view x0, optimizer_result& result) {
  long n = x0.extent(0);
  structured_iteration_state it;
  it.point.x = n_array<double, 1>(x0);
  it.point.evaluation_state = objective.make_evaluation_state();
  it.point.gradient = n_array<double, 1>(n);
  it.derivatives = make_derivatives(n);
  // Each step builds on the one before, and the first failure stops the chain. This runs outside
  // the loop, so the error reaches the caller instead of becoming an ending.
  if (!objective.compute_evaluation_state(x0, it.point.evaluation_state.get()) ||
      !objective.compute_value(x0, it.point.evaluation_state.get(), it.point.value) ||
      !basmt::is_finite(it.point.value) ||
      !compute_derivatives(objective, x0, it.point.evaluation_state.get(), it.point.gradient, it.derivatives))
    throw optb::optimizer_undefined_error();

  // With no variables the start point is already the minimum, so it counts as converged with an
  // untouched termination condition.
  if (n == 0) {
    fill_optimizer_result(result, {.ending = termination::target_test, .hessian_positive_semidefinite = true}, {}, it);
    return true;
  }

  auto scope = make_scoped_allocator();
  // The context keeps only a view of this vector, so it must outlive the loop.
  n_array<double, 1> scale({n}, 1.0, &scope);
  it.point.radius =
      compute_initial_trust_region_radius(it.point.x, it.point.gradient, it.derivatives.diagonal.cview());
  auto context = make_iteration_context(options, observer, objective, scale.view());
  structured_trial trial{.gradient = n_array<double, 1>(n), .derivatives = make_derivatives(n)};

  termination ending = run_iterations(
      context, [&] { return iterate(context, trial, it); }, [&] { return current_event(it); });
  bool converged = is_converged(ending);
  // A converged ending has already passed the semidefinite test, so only other endings pay for it
  // here.
  bool semidefinite = converged || it.derivatives.hessian->is_positive_semidefinite(options.diagonal_threshold);
  fill_optimizer_result(result, {.ending = ending, .hessian_positive_semidefinite = semidefinite}, context.last_test,
                        it);
  return converged;
}

} // namespace telka::opttr
