#pragma once

#include <memory>

#include "n_array/type/n_array_view.hpp"
#include "optimization/algorithm/structured_hessian.hpp"
#include "serialization/binary/serializable_tag.hpp"

namespace telka::optj {

// The arrays an objective is evaluated with; the caller owns and sizes them.
using point_view = n_array_view<double const, 1>;
using gradient_view = n_array_view<double, 1>;
using hessian_view = n_array_view<double, 2, linb::symmetric_structure>; // lower triangle only

// What an objective caches about one point (factorizations, residuals, inner
// fits). Each objective derives its own and makes it through
// make_evaluation_state; optimizers own the states and hand them back.
class evaluation_state {
public:
  virtual ~evaluation_state();
};

// A smooth function of a real vector as the optimizers see it. For every
// point the caller first runs compute_evaluation_state with a state of this
// objective, then any of the compute operations with the same point and
// state. Every operation returns whether the objective is defined at the
// point; false is no error, and the outputs are unspecified after it.
class objective : public srzb::serializable_tag {
public:
  virtual ~objective() = 0;

  virtual std::unique_ptr<evaluation_state> make_evaluation_state() const = 0;
  virtual bool compute_evaluation_state(point_view x, evaluation_state* state) const = 0;
  // Part of the interface with this default only.
  virtual bool should_evaluate(point_view x, evaluation_state const* state, point_view x2) const;
  virtual bool compute_value(point_view x, evaluation_state* state, double& value) = 0;
  virtual bool compute_gradient(point_view x, evaluation_state* state, gradient_view gradient) = 0;
  virtual bool compute_hessian(point_view x, evaluation_state* state, hessian_view hessian) = 0;
  // Default: the gradient, then (only if defined) the Hessian.
  virtual bool compute_gradient_hessian(point_view x, evaluation_state* state, gradient_view gradient,
                                        hessian_view hessian);
  // Default: the value, then (only if defined) compute_gradient_hessian.
  virtual bool compute_value_gradient_hessian(point_view x, evaluation_state* state, double& value,
                                              gradient_view gradient, hessian_view hessian);
  // Called when x becomes an optimizer's current point, so that cached data
  // (warm starts of inner fits) can move to it. Default: nothing.
  virtual void rebase(point_view x, evaluation_state* state);
  // Whether a minimization over n variables should carry this objective's
  // Hessians as structure (compute_gradient_structured_hessian) and never
  // form the dense n x n matrix; chosen by the extents alone. Default false.
  virtual bool prefers_structured_hessian(long n) const;
  // The gradient, then (only if defined) the Hessian at x in its structure;
  // null when either is undefined or not finite. Only for an objective that
  // prefers the structured form (the default fails).
  virtual std::unique_ptr<optb::structured_hessian> compute_gradient_structured_hessian(point_view x,
                                                                                       evaluation_state* state,
                                                                                       gradient_view gradient);
};

} // namespace telka::optj
