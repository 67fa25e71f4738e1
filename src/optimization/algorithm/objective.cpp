/*
 * Default behaviour for the objective interface. The combined evaluations chain the single ones
 * through virtual calls and stop at the first that reports undefined, so an override of a smaller
 * step is picked up by the larger one.
 */
#include "optimization/algorithm/objective.hpp"

#include "base/system/panic.hpp"

namespace telka::optj {

evaluation_state::~evaluation_state() = default;

// Pure virtual in the class, yet it needs this body because every derived destructor calls it.
objective::~objective() = default;

bool objective::should_evaluate(point_view, evaluation_state const*, point_view) const { return true; }

// A subclass whose single operations call back into this method must override it, or the calls
// recurse without end.
bool objective::compute_gradient_hessian(point_view x, evaluation_state* state, gradient_view gradient,
                                         hessian_view hessian) {
  return compute_gradient(x, state, gradient) && compute_hessian(x, state, hessian);
}

bool objective::compute_value_gradient_hessian(point_view x, evaluation_state* state, double& value,
                                               gradient_view gradient, hessian_view hessian) {
  return compute_value(x, state, value) && compute_gradient_hessian(x, state, gradient, hessian);
}

void objective::rebase(point_view, evaluation_state*) {}

bool objective::prefers_structured_hessian(long) const { return false; }

std::unique_ptr<optb::structured_hessian> objective::compute_gradient_structured_hessian(point_view,
                                                                                        evaluation_state*,
                                                                                        gradient_view) {
  // Reached only if a subclass prefers the structured form without overriding this method.
  TELKA_PANIC("objective has no structured Hessian");
}

} // namespace telka::optj
