/*
 * Supplies composed evaluations so that a subclass writes only the basic ones. The combined
 * constraint call chains two virtual operations, while gradient alone and Hessian alone pass the
 * whole object to shared helpers that work through the subclass's compute_gradient_hessian.
 */
#include "optimization/algorithm/constrained_objective.hpp"

#include "optimization/algorithm/objective_helper.hpp"

namespace telka::optj {

bool constrained_objective::compute_constraint_value_gradient_hessian(constraint_value_view values,
                                                                      constraint_gradient_view gradients,
                                                                      constraint_hessian_view hessians,
                                                                      evaluation_state* state,
                                                                      point_view x) const {
  // The short circuit skips the second operation when the values are undefined, so callers must
  // check the result before reading gradients or hessians.
  return compute_constraint_value(values, state, x) &&
         compute_constraint_gradient_hessian(gradients, hessians, state, x);
}

bool constrained_objective_helper::compute_gradient(point_view x, evaluation_state* state,
                                                    gradient_view gradient) {
  return detail::compute_gradient_through_gradient_hessian(*this, x, state, gradient);
}

bool constrained_objective_helper::compute_hessian(point_view x, evaluation_state* state, hessian_view hessian) {
  return detail::compute_hessian_through_gradient_hessian(*this, x, state, hessian);
}

} // namespace telka::optj
