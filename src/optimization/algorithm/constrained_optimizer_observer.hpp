#pragma once

#include <memory>

#include "optimization/algorithm/constrained_objective.hpp"
#include "optimization/algorithm/trial_step_observation.hpp"

namespace telka::ctrob {

// A trial point of the constrained optimizer that evaluated successfully,
// with the current point it was tried from. The views point into the
// optimizer's data and are valid only during the call. The current state is
// given through its owner, so that an observer that restarts the search may
// take it over.
struct trial_step_evaluation_event {
  n_array_view<double const, 1> x;
  std::unique_ptr<optj::evaluation_state>* evaluation_state;
  double value;
  n_array_view<double const, 1> gradient;
  n_array_view<double const, 2, linb::symmetric_structure> hessian;
  n_array_view<double const, 1> constraint_values;
  n_array_view<double const, 2> constraint_gradients; // n x m, column j that of c_j
  n_array_view<double const, 3> constraint_hessians;  // n x n x m
  n_array_view<double const, 1> trial_x;
  optj::evaluation_state* trial_evaluation_state;
  double trial_value;
  n_array_view<double const, 1> trial_constraint_values;
};

// The subproblem step behind a trial point of the constrained step search:
// the step, its largest component and the objective change the model
// predicts for it.
struct subproblem_step_event {
  n_array_view<double const, 1> step;
  double step_length;
  double predicted_objective_change;
};

// Watches the trial points of the constrained optimizer. A subclass that
// overrides on_trial_step_evaluation says so to the constructor; otherwise
// the operation is not called. What it throws leaves the optimizer.
class optimizer_observer {
public:
  virtual ~optimizer_observer();
  virtual void on_trial_step_evaluation(optj::constrained_objective& objective,
                                        trial_step_evaluation_event const& event) const;

  bool observes_trial_step_evaluation() const noexcept { return observes_trial_; }

protected:
  explicit optimizer_observer(optb::trial_step_observation trial_steps) noexcept
      : observes_trial_(trial_steps == optb::trial_step_observation::observed) {}

private:
  bool observes_trial_;
};

} // namespace telka::ctrob
