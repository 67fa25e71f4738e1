#include "trust_region/optimization/trust_region_optimizer.hpp"

#include <algorithm>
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
#include "trust_region/optimization/structured_minimization.hpp"
#include "trust_region/optimization/termination.hpp"

namespace telka::opttr {

namespace {

using basmt::machine_epsilon;
using symmetric_matrix_t = n_array<double, 2, linb::symmetric_structure>;

// The current iterate.
struct trust_region_iteration_state {
  double shift = 0.0; // subproblem lambda carried to the next step search
  double radius = 0.0;
  n_array<double, 1> x;
  std::unique_ptr<optj::evaluation_state> evaluation_state;
  double value = 0.0;
  n_array<double, 1> gradient;
  symmetric_matrix_t hessian;
};

// What one minimization needs beside the iterate.
struct minimization_context {
  optimizer_options const& options;
  opttob::optimizer_observer const* observer;
  optj::objective& objective;
  std::unique_ptr<optj::evaluation_state> trial_state;
  n_array_view<double, 1> scale;
  // The trial point's derivatives, copied into the iterate on acceptance.
  n_array_view<double, 1> trial_gradient;
  n_array_view<double, 2, linb::symmetric_structure> trial_hessian;
  optb::termination_condition_state last_test;
};

bool is_degenerate(trust_region_iteration_state const& it) {
  long n = it.x.extent(0);
  for (long i = 0; i < n; ++i)
    if (std::fabs(it.gradient(i)) > machine_epsilon || std::fabs(it.hessian(i, i)) > machine_epsilon) return false;
  return n > 0;
}

void compute_termination_condition(optb::termination_condition_state& test, double f_old, double f_new,
                                   n_array_view<double const, 1> gradient,
                                   n_array_view<double const, 2, linb::symmetric_structure> hessian,
                                   double diagonal_threshold) {
  test.relative_value_change = std::fabs(f_new - f_old) / (std::fabs(f_old) + 1.0);
  test.scaled_gradient_norm =
      opttrm::compute_scaled_gradient_norminf(gradient, diagonal_threshold, opttrm::diagonal_of(hessian));
}

// The stop test on a termination condition; the Hessian test runs last.
bool passes_termination_test(optb::termination_condition_state const& test,
                             n_array_view<double const, 2, linb::symmetric_structure> hessian,
                             optimizer_options const& options, double gradient_tolerance) {
  return opta::has_nonzero_diagonal(options.diagonal_threshold, hessian) &&
         test.relative_value_change < options.relative_value_tolerance &&
         test.scaled_gradient_norm < gradient_tolerance &&
         opta::is_positive_semidefinite(hessian, options.diagonal_threshold);
}

void observe_accept_step_evaluation(minimization_context const& context, trust_region_iteration_state const& it) {
  if (context.observer == nullptr || !context.observer->observes(opttob::observes_accept_step_evaluation)) return;
  context.observer->on_accept_step_evaluation(
      context.objective, {it.x.view(), it.evaluation_state.get(), it.value, it.gradient.view(), it.hessian.view()});
}

// How a minimization ended, as its result reports it.
struct minimization_outcome {
  bool converged;
  bool hessian_positive_semidefinite;
};

void fill_optimizer_result(optimizer_result& result, minimization_outcome outcome,
                           optb::termination_condition_state const& test, trust_region_iteration_state& it) {
  result.converged = outcome.converged;
  result.termination_condition = test;
  result.hessian_positive_semidefinite = outcome.hessian_positive_semidefinite;
  result.x.move_assign(it.x);
  result.evaluation_state = std::move(it.evaluation_state);
  result.value = it.value;
  result.gradient.move_assign(it.gradient);
  result.hessian.move_assign(it.hessian);
  result.structured_hessian = nullptr;
}

// One pass: a step search from the current point and, when it finds an
// acceptable trial point, its derivatives and the move to it. Returns
// whether the new current point passed the stop test.
bool iterate_optimizer_state(minimization_context& context, trust_region_iteration_state& it) {
  auto const& options = context.options;
  optj::objective& f = context.objective;
  long n = it.x.extent(0);
  auto scope = make_scoped_allocator();

  f.rebase(it.x.view(), it.evaluation_state.get());
  if (is_degenerate(it)) throw optb::optimizer_degenerate_error();

  n_array_view<double const, 1> gradient = it.gradient.view();
  n_array_view<double const, 2, linb::symmetric_structure> hessian = it.hessian.view();
  n_array<double, 1> scaled_gradient(&scope);
  symmetric_matrix_t scaled_hessian(&scope);
  if (options.rescale_hessian) {
    if (opta::compute_hessian_rescale_vector(context.scale, it.hessian.view())) {
      auto s = context.scale;
      scaled_gradient = it.gradient / s;
      scaled_hessian.resize(n, n);
      for (long j = 0; j < n; ++j)
        for (long i = j; i < n; ++i) scaled_hessian(i, j) = it.hessian(i, j) / (s(i) * s(j));
      gradient = scaled_gradient.view();
      hessian = scaled_hessian.view();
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
                 {it.x.view(), it.evaluation_state.get(), it.value, it.gradient.view(), it.hessian.view()}, a));
    }
    return true;
  };

  opttrs::trust_region_adjuster adjuster(options.trust_region_adjuster);
  opttrs::step_searcher searcher(adjuster);
  optb::local_quadratic_approximation model{
      .x = it.x.view(), .value = it.value, .scale = context.scale, .gradient = gradient, .hessian = hessian};
  bool moved;
  try {
    searcher.find_acceptable_step(attempt, evaluate, model);
    // An accepted step that leaves x where it is (a zero step at a
    // stationary point) would be repeated forever: it is no step.
    moved = !is_same_point(attempt.trial_x, it.x);
  } catch (optb::optimizer_trust_region_collapse_error const&) {
    moved = false;
  }
  if (!moved) {
    // No step is acceptable: the current point may still do.
    compute_termination_condition(context.last_test, it.value, it.value, it.gradient.view(), it.hessian.view(),
                                  options.diagonal_threshold);
    if (!passes_termination_test(context.last_test, it.hessian.view(), options,
                                 options.acceptable_gradient_tolerance))
      throw optb::optimizer_trust_region_collapse_error();
    return true;
  }

  if (!f.compute_gradient_hessian(attempt.trial_x, context.trial_state.get(), context.trial_gradient,
                                  context.trial_hessian) ||
      !is_finite_evaluation(context.trial_gradient, context.trial_hessian))
    throw optb::optimizer_undefined_error();
  compute_termination_condition(context.last_test, it.value, attempt.trial_value, context.trial_gradient,
                                context.trial_hessian, options.diagonal_threshold);
  bool converged = passes_termination_test(context.last_test, context.trial_hessian, options,
                                           options.target_gradient_tolerance);

  it.x.view().assign(attempt.trial_x);
  std::swap(it.evaluation_state, context.trial_state);
  it.value = attempt.trial_value;
  it.gradient.view().assign(context.trial_gradient);
  it.hessian.view().assign(context.trial_hessian);
  it.shift = attempt.shift;
  it.radius = adjuster.adjust_on_accept(attempt);
  return converged;
}

optimizer_options normalise(optimizer_options options) {
  double given_target = options.target_gradient_tolerance;
  if (options.target_gradient_tolerance == 0.0)
    options.target_gradient_tolerance = std::pow(options.relative_value_tolerance, 1.0 / 3.0);
  options.acceptable_gradient_tolerance = std::max(options.acceptable_gradient_tolerance, given_target);
  return options;
}

} // namespace

optimizer::optimizer(optimizer_options const& options, opttob::optimizer_observer const* observer)
    : options_(normalise(options)), observer_(observer) {}

bool optimizer::minimize(optj::objective& objective, optj::point_view x0, optimizer_result& result) const {
  long n = x0.extent(0);
  if (objective.prefers_structured_hessian(n)) return minimize_structured(options_, observer_, objective, x0, result);
  auto state = objective.make_evaluation_state();
  if (!objective.compute_evaluation_state(x0, state.get())) throw optb::optimizer_undefined_error();
  optj::evaluation_viewable<basvw::owner_kind> evaluation;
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

bool optimizer::minimize(optj::objective& objective, optj::point_view x0,
                         std::unique_ptr<optj::evaluation_state>&& state0,
                         optj::evaluation_viewable<basvw::owner_kind>&& evaluation0, optimizer_result& result) const {
  long n = x0.extent(0);
  if (evaluation0.gradient.extent(0) != n || evaluation0.hessian.rows() != n || evaluation0.hessian.columns() != n)
    TELKA_PANIC("start evaluation does not match the start point");
  if (!basmt::is_finite(evaluation0.value) || !is_finite_evaluation(evaluation0.gradient, evaluation0.hessian))
    throw optb::optimizer_undefined_error();

  trust_region_iteration_state it;
  it.x = n_array<double, 1>(x0);
  it.evaluation_state = std::move(state0);
  it.value = evaluation0.value;
  it.gradient = std::move(evaluation0.gradient);
  it.hessian = std::move(evaluation0.hessian);

  optb::termination_condition_state no_test;
  if (n == 0) {
    fill_optimizer_result(result, {.converged = true, .hessian_positive_semidefinite = true}, no_test, it);
    return true;
  }

  auto scope = make_scoped_allocator();
  n_array<double, 1> scale({n}, 1.0, &scope);
  n_array<double, 1> trial_gradient(n, &scope);
  symmetric_matrix_t trial_hessian({n, n}, &scope);
  it.radius = compute_initial_trust_region_radius(it.x, it.gradient, it.hessian);
  it.shift = 0.0;
  minimization_context context{options_,
                               observer_,
                               objective,
                               objective.make_evaluation_state(),
                               scale.view(),
                               trial_gradient.view(),
                               trial_hessian.view(),
                               no_test};

  observe_accept_step_evaluation(context, it);
  try {
    bool converged = false;
    for (long iteration = 0; !converged; ++iteration) {
      bassy::check_interruption();
      if (iteration == maximum_iterations) throw optb::optimizer_trust_region_collapse_error();
      converged = iterate_optimizer_state(context, it);
      observe_accept_step_evaluation(context, it);
    }
  } catch (optb::optimizer_error const&) {
    bool semidefinite = opta::is_positive_semidefinite(it.hessian.view(), options_.diagonal_threshold);
    fill_optimizer_result(result, {.converged = false, .hessian_positive_semidefinite = semidefinite},
                          context.last_test, it);
    return false;
  }
  fill_optimizer_result(result, {.converged = true, .hessian_positive_semidefinite = true}, context.last_test, it);
  return true;
}

std::unique_ptr<optimizer> make_optimizer(optimizer_options const& options) {
  return std::make_unique<optimizer>(options);
}

optimizer_result minimize(optimizer const& optimizer, optj::objective& objective, optj::point_view x0) {
  return optimizer.minimize(objective, x0);
}

} // namespace telka::opttr
