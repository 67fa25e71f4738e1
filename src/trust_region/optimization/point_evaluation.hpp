#pragma once

#include "base/math/floating_point.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array_view.hpp"
#include "optimization/algorithm/objective.hpp"
#include "optimization/algorithm/trust_region_optimizer_observer.hpp"
#include "trust_region/optimization/step_search_attempt.hpp"

// What both unconstrained trust-region optimizers ask of the points they
// evaluate, and how they start a step search and report its trial points. A
// point whose value, gradient or Hessian is not finite counts as undefined,
// so that no iteration runs on NaN.
namespace telka::opttr {

bool is_finite_evaluation(n_array_view<double const, 1> gradient,
                          n_array_view<double const, 2, linb::symmetric_structure> hessian);

// The trial point of the attempt evaluated with its trial state:
// compute_evaluation_state, then compute_value into trial_value. True when
// both are defined and the value is finite.
bool evaluate_trial_value(optj::objective& objective, opttrs::step_search_attempt& attempt);

// Whether an accepted trial point is the current point itself (a zero step,
// or one lost to rounding): such a step would be repeated forever, so the
// optimizers treat it as no step.
bool is_same_point(n_array_view<double const, 1> trial_x, n_array_view<double const, 1> x);

// A step search from the current radius and shift over n coordinates: its
// trial point and step are arrays in the scope's memory, its trial point is
// evaluated with the given state.
opttrs::step_search_attempt start_step_search(scoped_allocator& scope, long n,
                                              optj::evaluation_state* trial_evaluation_state, double radius,
                                              double shift);

// What an observer is told of a trial point whose value is defined: the
// current point it was tried from and the attempt's trial data.
opttob::trial_step_evaluation_event make_trial_step_evaluation_event(opttob::full_evaluation_event const& current,
                                                                     opttrs::step_search_attempt const& attempt);

} // namespace telka::opttr
