#pragma once

#include <memory>

#include "base/function/function_ref.hpp"
#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/objective.hpp"
#include "optimization/algorithm/termination_condition_state.hpp"
#include "optimization/algorithm/trust_region_optimizer_observer.hpp"
#include "trust_region/optimization/step_search_attempt.hpp"
#include "trust_region/optimization/trust_region_adjuster.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"

// The iteration of the trust-region optimizer apart from the form its
// Hessian takes (the dense matrix, or a structure): the bookkeeping of the
// current point, the observer's calls, the stop tests and the loop. Each
// form adds its model, its step search and its derivatives at a trial point;
// the Hessian's own test of positive semidefiniteness comes in as a callback
// so that it runs only where the stop test reaches it.
namespace telka::opttr {

// The current iterate apart from its Hessian.
struct iteration_point {
  double shift = 0.0; // subproblem lambda carried to the next step search
  double radius = 0.0;
  n_array<double, 1> x;
  std::unique_ptr<optj::evaluation_state> evaluation_state;
  double value = 0.0;
  n_array<double, 1> gradient;
};

// What one minimization needs beside the iterate.
struct iteration_context {
  optimizer_options const& options;
  opttob::optimizer_observer const* observer;
  optj::objective& objective;
  std::unique_ptr<optj::evaluation_state> trial_state;
  n_array_view<double, 1> scale;
  optb::termination_condition_state last_test;
};

using semidefinite_test = basf::function_ref<bool()>;

// The context of a minimization with the given scale vector (its storage
// the caller's): a trial state made by the objective and no test yet.
iteration_context make_iteration_context(optimizer_options const& options,
                                         opttob::optimizer_observer const* observer, optj::objective& objective,
                                         n_array_view<double, 1> scale);

// Rebases the objective at the current point before its step search;
// throws optimizer_degenerate_error when the gradient and the Hessian
// diagonal are all zero within 2^-52.
void start_iteration(iteration_context& context, iteration_point const& it,
                     n_array_subview<double const, 1> hessian_diagonal);

// A step search's evaluation of its trial point: the value with the trial
// state, then (when defined) the observer's on_trial_step_evaluation with
// the current point it was tried from.
bool evaluate_observed_trial(iteration_context const& context, opttob::full_evaluation_event const& current,
                             opttrs::step_search_attempt& attempt);

// The relative value change from f_old to f_new and the gradient norm
// scaled by the Hessian diagonal, into test.
void compute_termination_condition(optb::termination_condition_state& test, double f_old, double f_new,
                                   n_array_view<double const, 1> gradient,
                                   n_array_subview<double const, 1> hessian_diagonal, double diagonal_threshold);

// The stop test on a termination condition with the given gradient
// tolerance; the Hessian's semidefiniteness test runs last.
bool passes_termination_test(optb::termination_condition_state const& test,
                             n_array_subview<double const, 1> hessian_diagonal, optimizer_options const& options,
                             double gradient_tolerance, semidefinite_test is_positive_semidefinite);

// When no step is acceptable the current point may still do: its
// acceptable test, or optimizer_trust_region_collapse_error.
void settle_at_current_point(iteration_context& context, iteration_point const& it,
                             n_array_subview<double const, 1> hessian_diagonal,
                             semidefinite_test is_positive_semidefinite);

// The move to an accepted trial point: x, the evaluation state (swapped with
// the trial state), value, shift and the radius as the adjuster sets it.
// The gradient and Hessian are the form's to move.
void move_to_trial_point(iteration_context& context, iteration_point& it, opttrs::step_search_attempt const& attempt,
                         opttrs::trust_region_adjuster const& adjuster);

// Tells the observer of an accepted (or the start) point.
void observe_accept_step_evaluation(iteration_context const& context, opttob::full_evaluation_event const& current);

// What one iteration returns: not_run while the minimization goes on, else
// the test its point passed (target_test or acceptable_test).
using iteration_step = basf::function_ref<termination()>;

// The loop from an evaluated start point: the observer told of it, then
// iterations, the observer told of every new point, until one passes a
// test; interruption is checked before each, and maximum_iterations of
// them end the loop. Returns how it ended: an optimizer error inside ends
// it (trust_region_collapse or optimizer_error), never escapes.
termination run_iterations(iteration_context& context, iteration_step iterate,
                           basf::function_ref<opttob::full_evaluation_event()> current);

// How a minimization ended, as its result reports it.
struct minimization_outcome {
  termination ending;
  bool hessian_positive_semidefinite;
};

// The result's fields apart from the Hessian, moved out of the iterate.
void fill_point_result(optimizer_result& result, minimization_outcome outcome,
                       optb::termination_condition_state const& test, iteration_point& it);

} // namespace telka::opttr
