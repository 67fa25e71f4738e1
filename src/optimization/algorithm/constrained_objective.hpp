#pragma once

#include <cstdint>

#include "optimization/algorithm/objective.hpp"

namespace telka::optj {

// Constraint values (m), gradients and Hessians of m constraints over n
// variables: the gradients are an n x m matrix whose column j is the gradient
// of c_j, the Hessians an n x n x m array whose slice j is that of c_j.
using constraint_value_view = n_array_view<double, 1>;
using constraint_gradient_view = n_array_view<double, 2>;
using constraint_hessian_view = n_array_view<double, 3>;

// An objective with m inequality constraints c_j(x) >= 0. The constraint
// operations take their outputs first, then the state, then the point; they
// read the state that compute_evaluation_state left for the same point.
class constrained_objective : public objective {
public:
  virtual std::int64_t num_constraints() const = 0;
  virtual bool compute_constraint_value(constraint_value_view values, evaluation_state* state,
                                        point_view x) const = 0;
  virtual bool compute_constraint_gradient_hessian(constraint_gradient_view gradients,
                                                   constraint_hessian_view hessians, evaluation_state* state,
                                                   point_view x) const = 0;
  // Default: the values, then (only if defined) the gradients and Hessians.
  virtual bool compute_constraint_value_gradient_hessian(constraint_value_view values,
                                                         constraint_gradient_view gradients,
                                                         constraint_hessian_view hessians,
                                                         evaluation_state* state, point_view x) const;
};

// The constrained counterpart of objective_helper: gradient alone and
// Hessian alone through compute_gradient_hessian with a scratch partner.
class constrained_objective_helper : public constrained_objective {
public:
  bool compute_gradient(point_view x, evaluation_state* state, gradient_view gradient) override;
  bool compute_hessian(point_view x, evaluation_state* state, hessian_view hessian) override;
  bool compute_gradient_hessian(point_view x, evaluation_state* state, gradient_view gradient,
                                hessian_view hessian) override = 0;
};

} // namespace telka::optj
