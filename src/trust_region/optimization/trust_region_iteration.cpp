/*
 * Drives the trust-region loop and keeps the current point, while the Hessian's form stays behind
 * callbacks. A pass begins by rebasing the objective and ends by moving to an accepted trial point
 * or by settling at the current one; optimizer errors thrown on the way become endings. The
 * iterate and the context each own an evaluation state, and the two are exchanged at each move.
 * The result is filled once, at the end, by moving the iterate's arrays out.
 */
#include "trust_region/optimization/trust_region_iteration.hpp"

#include <cmath>
#include <utility>

#include "base/math/floating_point.hpp"
#include "base/system/interruption.hpp"
#include "optimization/algorithm/hessian_properties.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "trust_region/optimization/point_evaluation.hpp"

namespace telka::opttr {

namespace {

// One entry above machine epsilon, in either the gradient or the diagonal, is enough to rule
// degeneracy out.
bool is_degenerate(n_array_view<double const, 1> gradient, n_array_subview<double const, 1> hessian_diagonal) {
  long n = gradient.extent(0);
  for (long i = 0; i < n; ++i)
    if (std::fabs(gradient(i)) > basmt::machine_epsilon || std::fabs(hessian_diagonal(i)) > basmt::machine_epsilon)
      return false;
  // An empty problem never enters the loop and does not count as degenerate.
  return n > 0;
}

} // namespace

// The context refers to the options, the objective and the scale storage without owning them, so
// all three must outlive it.
iteration_context make_iteration_context(optimizer_options const& options,
                                         opttob::optimizer_observer const* observer, optj::objective& objective,
                                         n_array_view<double, 1> scale) {
  return {.options = options,
          .observer = observer,
          .objective = objective,
          .trial_state = objective.make_evaluation_state(),
          .scale = scale,
          .last_test = {}};
}

void start_iteration(iteration_context& context, iteration_point const& it,
                     n_array_subview<double const, 1> hessian_diagonal) {
  context.objective.rebase(it.x.view(), it.evaluation_state.get());
  if (is_degenerate(it.gradient, hessian_diagonal)) throw optb::optimizer_degenerate_error();
}

bool evaluate_observed_trial(iteration_context const& context, opttob::full_evaluation_event const& current,
                             opttrs::step_search_attempt& attempt) {
  // An undefined point returns here, so the observer never hears of it.
  if (!evaluate_trial_value(context.objective, attempt)) return false;
  if (context.observer != nullptr && context.observer->observes(opttob::observes_trial_step_evaluation))
    context.observer->on_trial_step_evaluation(context.objective, make_trial_step_evaluation_event(current, attempt));
  return true;
}

void compute_termination_condition(optb::termination_condition_state& test, double f_old, double f_new,
                                   n_array_view<double const, 1> gradient,
                                   n_array_subview<double const, 1> hessian_diagonal, double diagonal_threshold) {
  // The added 1 keeps the divisor above zero and makes the change nearly absolute for small
  // values: from 3 to 2.5 gives 0.5 / 4 = 0.125, from 0 to 0.5 gives 0.5.
  test.relative_value_change = std::fabs(f_new - f_old) / (std::fabs(f_old) + 1.0);
  test.scaled_gradient_norm = opta::compute_scaled_gradient_norminf(gradient, diagonal_threshold, hessian_diagonal);
}

bool passes_termination_test(optb::termination_condition_state const& test,
                             n_array_subview<double const, 1> hessian_diagonal, optimizer_options const& options,
                             double gradient_tolerance, semidefinite_test is_positive_semidefinite) {
  // The comparisons are strict, so NaN fails, and a value tolerance of 0 is not met even by an
  // unchanged value.
  return opta::has_nonzero_diagonal(options.diagonal_threshold, hessian_diagonal) &&
         test.relative_value_change < options.relative_value_tolerance &&
         test.scaled_gradient_norm < gradient_tolerance && is_positive_semidefinite();
}

void settle_at_current_point(iteration_context& context, iteration_point const& it,
                             n_array_subview<double const, 1> hessian_diagonal,
                             semidefinite_test is_positive_semidefinite) {
  auto const& options = context.options;
  // Passing the same value twice makes the relative change 0, which leaves the gradient norm and
  // the Hessian to decide.
  compute_termination_condition(context.last_test, it.value, it.value, it.gradient, hessian_diagonal,
                                options.diagonal_threshold);
  if (!passes_termination_test(context.last_test, hessian_diagonal, options, options.acceptable_gradient_tolerance,
                               is_positive_semidefinite))
    throw optb::optimizer_trust_region_collapse_error();
}

void move_to_trial_point(iteration_context& context, iteration_point& it, opttrs::step_search_attempt const& attempt,
                         opttrs::trust_region_adjuster const& adjuster) {
  it.x.view().assign(attempt.trial_x);
  // The trial state describes the accepted point and becomes the iterate's; the old one is reused
  // for later trials.
  std::swap(it.evaluation_state, context.trial_state);
  it.value = attempt.trial_value;
  it.shift = attempt.shift;
  // With the standard options and a radius of 1, a ratio of 0.9 at a nonzero shift gives 2, while
  // a ratio of 0.1 with step length 0.5 gives 0.125.
  it.radius = adjuster.adjust_on_accept(attempt);
}

void observe_accept_step_evaluation(iteration_context const& context, opttob::full_evaluation_event const& current) {
  if (context.observer == nullptr || !context.observer->observes(opttob::observes_accept_step_evaluation)) return;
  context.observer->on_accept_step_evaluation(context.objective, current);
}

termination run_iterations(iteration_context& context, iteration_step iterate,
                           basf::function_ref<opttob::full_evaluation_event()> current) {
  observe_accept_step_evaluation(context, current());
  try {
    for (long iteration = 0;; ++iteration) {
      bassy::check_interruption();
      // Checked before the pass, so exactly maximum_iterations passes can run.
      if (iteration == maximum_iterations) return termination::iteration_limit;
      termination ending = iterate();
      // Comes before the ending is returned, so the final point is observed too, even one that was
      // settled on without a move.
      observe_accept_step_evaluation(context, current());
      if (ending != termination::not_run) return ending;
    }
  } catch (optb::optimizer_trust_region_collapse_error const&) {
    // Handlers are tried in order, so the collapse has to be caught ahead of the general optimizer
    // error to keep its own ending.
    return termination::trust_region_collapse;
  } catch (optb::optimizer_error const&) {
    return termination::optimizer_error;
  }
}

void fill_point_result(optimizer_result& result, minimization_outcome outcome,
                       optb::termination_condition_state const& test, iteration_point& it) {
  result.converged = is_converged(outcome.ending);
  result.ending = outcome.ending;
  result.termination_condition = test;
  result.hessian_positive_semidefinite = outcome.hessian_positive_semidefinite;
  // From here on x, the evaluation state and the gradient belong to the result, and the iterate
  // must not be used again.
  result.x.move_assign(it.x);
  result.evaluation_state = std::move(it.evaluation_state);
  result.value = it.value;
  result.gradient.move_assign(it.gradient);
}

} // namespace telka::opttr
