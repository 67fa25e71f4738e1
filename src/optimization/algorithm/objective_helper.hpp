#pragma once

#include "optimization/algorithm/objective.hpp"

namespace telka::optj {

// For objectives that compute gradient and Hessian together: the gradient
// alone and the Hessian alone are answered by compute_gradient_hessian with a
// scratch partner, which a subclass must provide.
class objective_helper : public objective {
public:
  bool compute_gradient(point_view x, evaluation_state* state, gradient_view gradient) override;
  bool compute_hessian(point_view x, evaluation_state* state, hessian_view hessian) override;
  bool compute_gradient_hessian(point_view x, evaluation_state* state, gradient_view gradient,
                                hessian_view hessian) override = 0;
};

namespace detail {
// compute_gradient_hessian of the objective with a scratch Hessian (n x n),
// resp. a scratch gradient (n), from a scope released on return.
bool compute_gradient_through_gradient_hessian(objective& f, point_view x, evaluation_state* state,
                                               gradient_view gradient);
bool compute_hessian_through_gradient_hessian(objective& f, point_view x, evaluation_state* state,
                                              hessian_view hessian);
} // namespace detail

} // namespace telka::optj
