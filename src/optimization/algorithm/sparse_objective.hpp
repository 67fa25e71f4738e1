#pragma once

#include <cstdint>
#include <memory>

#include "n_array/type/n_array_view.hpp"
#include "optimization/algorithm/objective.hpp"

namespace telka::optj {

// A point of a sparse objective: the values of the active variables and
// their indices (ascending); every variable not listed is zero. The origin
// has no active variable.
using active_value_view = n_array_view<double const, 1>;
using active_index_view = n_array_view<long const, 1>;

// An objective over many variables of which only a few are non-zero, always
// evaluated on the active variables only. It shares the evaluation-state
// protocol of objective: compute_evaluation_state first, then the other
// operations with the same point and state. Every compute operation returns
// whether the objective is defined at the point.
class sparse_objective {
public:
  virtual ~sparse_objective();

  // The total variable count n.
  virtual std::int64_t num_variables() const = 0;
  // Variables that are never to be activated. Default: none.
  virtual n_array_view<long const, 1> variable_blacklist() const;
  virtual std::unique_ptr<evaluation_state> make_evaluation_state() const = 0;
  virtual bool compute_evaluation_state(active_value_view x, active_index_view active,
                                        evaluation_state* state) const = 0;

  // Value and derivatives with respect to the active variables (gradient of
  // length k, Hessian k x k with its lower triangle significant).
  virtual bool compute_value(active_value_view x, active_index_view active, evaluation_state* state,
                             double& value) = 0;
  virtual bool compute_gradient(active_value_view x, active_index_view active, evaluation_state* state,
                                gradient_view gradient) = 0;
  virtual bool compute_hessian(active_value_view x, active_index_view active, evaluation_state* state,
                               hessian_view hessian) = 0;
  virtual bool compute_gradient_hessian(active_value_view x, active_index_view active, evaluation_state* state,
                                        gradient_view gradient, hessian_view hessian) = 0;
  virtual bool compute_value_gradient_hessian(active_value_view x, active_index_view active,
                                              evaluation_state* state, double& value, gradient_view gradient,
                                              hessian_view hessian) = 0;
  // Called when the point becomes an optimizer's current point.
  virtual void rebase(active_value_view x, active_index_view active, evaluation_state* state) = 0;

  // The gradient split over the active variables and over the listed
  // inactive ones: entry j of each gradient belongs to entry j of the
  // matching index list.
  virtual bool compute_split_gradient(active_value_view x, active_index_view active, evaluation_state* state,
                                      active_index_view inactive, gradient_view active_gradient,
                                      gradient_view inactive_gradient) const = 0;
  // The split gradient together with the Hessian over the active variables.
  virtual bool compute_split_gradient_hessian(active_value_view x, active_index_view active,
                                              evaluation_state* state, active_index_view inactive,
                                              gradient_view active_gradient, gradient_view inactive_gradient,
                                              hessian_view active_hessian) const = 0;
  // The value and the split gradient.
  virtual bool compute_value_split_gradient(active_value_view x, active_index_view active,
                                            evaluation_state* state, active_index_view inactive, double& value,
                                            gradient_view active_gradient, gradient_view inactive_gradient) = 0;
  // The value, the split gradient and the Hessian over the active variables.
  virtual bool compute_value_split_gradient_hessian(active_value_view x, active_index_view active,
                                                    evaluation_state* state, active_index_view inactive,
                                                    double& value, gradient_view active_gradient,
                                                    gradient_view inactive_gradient,
                                                    hessian_view active_hessian) = 0;

  // One threshold per listed inactive variable: the gradient magnitude above
  // which that variable is worth activating.
  virtual void compute_activation_thresholds(active_index_view inactive,
                                             n_array_view<double, 1> thresholds) = 0;
};

} // namespace telka::optj
