#include "trust_region/optimization/structured_minimization.hpp"

#include <cmath>
#include <utility>

#include "base/math/floating_point.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "n_array/expression/reduction.hpp"
#include "optimization/algorithm/hessian_properties.hpp"
#include "optimization/algorithm/local_quadratic_approximation.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "trust_region/optimization/initial_trust_region_radius.hpp"
#include "trust_region/optimization/point_evaluation.hpp"
#include "trust_region/optimization/step_searcher.hpp"
#include "trust_region/optimization/termination.hpp"

namespace telka::opttr {

namespace {

using basmt::machine_epsilon;

// A point's gradient and its Hessian in structure, with the diagonal that
// most tests read.
struct structured_derivatives {
  n_array<double, 1> gradient;
  std::unique_ptr<optb::structured_hessian> hessian;
  n_array<double, 1> diagonal;
};

// The current iterate.
struct structured_iteration_state {
  double shift = 0.0;
  double radius = 0.0;
  n_array<double, 1> x;
  std::unique_ptr<optj::evaluation_state> evaluation_state;
  double value = 0.0;
  structured_derivatives derivatives;
};

struct structured_context {
  optimizer_options const& options;
  opttob::optimizer_observer const* observer;
  optj::objective& objective;
  std::unique_ptr<optj::evaluation_state> trial_state;
  n_array_view<double, 1> scale;
  structured_derivatives trial;
  optb::termination_condition_state last_test;
};

// Gradient and structure at x into d; false when undefined or not finite.
bool compute_derivatives(optj::objective& f, optj::point_view x, optj::evaluation_state* state,
                         structured_derivatives& d) {
  d.hessian = f.compute_gradient_structured_hessian(x, state, d.gradient.view());
  if (d.hessian == nullptr || !narpty::all_finite(d.gradient)) return false;
  d.hessian->compute_diagonal(d.diagonal.view());
  return narpty::all_finite(d.diagonal);
}

bool is_degenerate(structured_iteration_state const& it) {
  long n = it.x.extent(0);
  for (long i = 0; i < n; ++i)
    if (std::fabs(it.derivatives.gradient(i)) > machine_epsilon ||
        std::fabs(it.derivatives.diagonal(i)) > machine_epsilon)
      return false;
  return n > 0;
}

void compute_termination_condition(optb::termination_condition_state& test, double f_old, double f_new,
                                   structured_derivatives const& d, double diagonal_threshold) {
  test.relative_value_change = std::fabs(f_new - f_old) / (std::fabs(f_old) + 1.0);
  test.scaled_gradient_norm =
      opttrm::compute_scaled_gradient_norminf(d.gradient, diagonal_threshold, d.diagonal.cview());
}

bool passes_termination_test(optb::termination_condition_state const& test, structured_derivatives const& d,
                             optimizer_options const& options, double gradient_tolerance) {
  return opta::has_nonzero_diagonal(options.diagonal_threshold, d.diagonal.cview()) &&
         test.relative_value_change < options.relative_value_tolerance &&
         test.scaled_gradient_norm < gradient_tolerance &&
         d.hessian->is_positive_semidefinite(options.diagonal_threshold);
}

void observe_accept_step_evaluation(structured_context const& context, structured_iteration_state const& it) {
  if (context.observer == nullptr || !context.observer->observes(opttob::observes_accept_step_evaluation)) return;
  context.observer->on_accept_step_evaluation(
      context.objective, {it.x.view(), it.evaluation_state.get(), it.value, it.derivatives.gradient.view(), {}});
}

void fill_optimizer_result(optimizer_result& result, bool converged, bool semidefinite,
                           optb::termination_condition_state const& test, structured_iteration_state& it) {
  result.converged = converged;
  result.termination_condition = test;
  result.hessian_positive_semidefinite = semidefinite;
  result.x.move_assign(it.x);
  result.evaluation_state = std::move(it.evaluation_state);
  result.value = it.value;
  result.gradient.move_assign(it.derivatives.gradient);
  result.hessian.resize(0, 0);
  result.structured_hessian = std::move(it.derivatives.hessian);
}

// One pass, as the dense optimizer's: a step search and, when it finds an
// acceptable trial point, its derivatives and the move to it. Returns
// whether the new current point passed the stop test.
bool iterate(structured_context& context, structured_iteration_state& it) {
  auto const& options = context.options;
  optj::objective& f = context.objective;
  long n = it.x.extent(0);
  auto scope = make_scoped_allocator();

  f.rebase(it.x.view(), it.evaluation_state.get());
  if (is_degenerate(it)) throw optb::optimizer_degenerate_error();

  n_array<double, 1> scaled_gradient(it.derivatives.gradient, &scope);
  n_array<double, 1> scaled_diagonal(it.derivatives.diagonal, &scope);
  if (options.rescale_hessian) {
    if (opta::compute_hessian_rescale_vector(context.scale, it.derivatives.diagonal.cview())) {
      for (long i = 0; i < n; ++i) {
        double s = context.scale(i);
        scaled_gradient(i) = it.derivatives.gradient(i) / s;
        scaled_diagonal(i) = it.derivatives.diagonal(i) / (s * s);
      }
    } else {
      context.scale = 1.0;
    }
  }

  opttrs::step_search_attempt attempt = start_step_search(scope, n, context.trial_state.get(), it.radius, it.shift);
  auto evaluate = [&](opttrs::step_search_attempt& a) {
    if (!evaluate_trial_value(f, a)) return false;
    if (context.observer != nullptr && context.observer->observes(opttob::observes_trial_step_evaluation)) {
      context.observer->on_trial_step_evaluation(
          f, make_trial_step_evaluation_event(
                 {it.x.view(), it.evaluation_state.get(), it.value, it.derivatives.gradient.view(), {}}, a));
    }
    return true;
  };

  opttrs::trust_region_adjuster adjuster(options.trust_region_adjuster);
  auto const& hessian = *it.derivatives.hessian;
  auto system = hessian.make_scaled_shifted_system(context.scale);
  optb::structured_quadratic_approximation model{.x = it.x.view(),
                                                 .value = it.value,
                                                 .scale = context.scale,
                                                 .gradient = scaled_gradient.view(),
                                                 .hessian = &hessian,
                                                 .scaled_diagonal = scaled_diagonal.view(),
                                                 .hessian_norm_bound = hessian.bound_scaled_norm1(context.scale),
                                                 .shifted_system = system.get()};
  // An accepted step that leaves x where it is would be repeated forever:
  // it is no step.
  bool moved = opttrs::search_acceptable_structured_step(adjuster, attempt, evaluate, model) &&
               !is_same_point(attempt.trial_x, it.x);
  if (!moved) {
    // No step is acceptable: the current point may still do.
    compute_termination_condition(context.last_test, it.value, it.value, it.derivatives,
                                  options.diagonal_threshold);
    if (!passes_termination_test(context.last_test, it.derivatives, options, options.acceptable_gradient_tolerance))
      throw optb::optimizer_trust_region_collapse_error();
    return true;
  }

  if (!compute_derivatives(f, attempt.trial_x, context.trial_state.get(), context.trial))
    throw optb::optimizer_undefined_error();
  compute_termination_condition(context.last_test, it.value, attempt.trial_value, context.trial,
                                options.diagonal_threshold);
  bool converged =
      passes_termination_test(context.last_test, context.trial, options, options.target_gradient_tolerance);

  it.x.view().assign(attempt.trial_x);
  std::swap(it.evaluation_state, context.trial_state);
  it.value = attempt.trial_value;
  std::swap(it.derivatives, context.trial);
  it.shift = attempt.shift;
  it.radius = adjuster.adjust_on_accept(attempt);
  return converged;
}

structured_derivatives make_derivatives(long n) {
  return {.gradient = n_array<double, 1>(n), .hessian = nullptr, .diagonal = n_array<double, 1>(n)};
}

} // namespace

bool minimize_structured(optimizer_options const& options, opttob::optimizer_observer const* observer,
                         optj::objective& objective, optj::point_view x0, optimizer_result& result) {
  long n = x0.extent(0);
  structured_iteration_state it;
  it.x = n_array<double, 1>(x0);
  it.evaluation_state = objective.make_evaluation_state();
  it.derivatives = make_derivatives(n);
  if (!objective.compute_evaluation_state(x0, it.evaluation_state.get()) ||
      !objective.compute_value(x0, it.evaluation_state.get(), it.value) || !basmt::is_finite(it.value) ||
      !compute_derivatives(objective, x0, it.evaluation_state.get(), it.derivatives))
    throw optb::optimizer_undefined_error();

  optb::termination_condition_state no_test;
  if (n == 0) {
    fill_optimizer_result(result, true, true, no_test, it);
    return true;
  }

  auto scope = make_scoped_allocator();
  n_array<double, 1> scale({n}, 1.0, &scope);
  it.radius = compute_initial_trust_region_radius(it.x, it.derivatives.gradient, it.derivatives.diagonal.cview());
  it.shift = 0.0;
  structured_context context{.options = options,
                             .observer = observer,
                             .objective = objective,
                             .trial_state = objective.make_evaluation_state(),
                             .scale = scale.view(),
                             .trial = make_derivatives(n),
                             .last_test = no_test};

  observe_accept_step_evaluation(context, it);
  try {
    bool converged = false;
    for (long iteration = 0; !converged; ++iteration) {
      bassy::check_interruption();
      if (iteration == maximum_iterations) throw optb::optimizer_trust_region_collapse_error();
      converged = iterate(context, it);
      observe_accept_step_evaluation(context, it);
    }
  } catch (optb::optimizer_error const&) {
    bool semidefinite = it.derivatives.hessian->is_positive_semidefinite(options.diagonal_threshold);
    fill_optimizer_result(result, false, semidefinite, context.last_test, it);
    return false;
  }
  fill_optimizer_result(result, true, true, context.last_test, it);
  return true;
}

} // namespace telka::opttr
