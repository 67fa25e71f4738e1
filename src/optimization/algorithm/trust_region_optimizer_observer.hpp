#pragma once

#include "optimization/algorithm/objective.hpp"

namespace telka::opttob {

// An accepted point of the trust-region optimizer. The views point into the
// optimizer's own data and are valid only during the call.
struct full_evaluation_event {
  n_array_view<double const, 1> x;
  optj::evaluation_state* evaluation_state;
  double value;
  n_array_view<double const, 1> gradient;
  n_array_view<double const, 2, linb::symmetric_structure> hessian;
};

// A trial point whose value is defined, with the current point it was tried
// from. The step is in the step search's scaled coordinates.
struct trial_step_evaluation_event {
  n_array_view<double const, 1> x;
  optj::evaluation_state* evaluation_state;
  double value;
  n_array_view<double const, 1> gradient;
  n_array_view<double const, 2, linb::symmetric_structure> hessian;
  n_array_view<double const, 1> step;
  double step_length;
  n_array_view<double const, 1> trial_x;
  optj::evaluation_state* trial_evaluation_state;
  double trial_value;
  double predicted_change;
};

// The operations an observer overrides; the optimizer calls only those.
enum observed_operation : unsigned {
  observes_trial_step_evaluation = 1u,
  observes_accept_step_evaluation = 2u,
};

// Watches a minimization of the trust-region optimizer. A subclass names the
// operations it overrides to the constructor (a combination of
// observed_operation); the others are not called. An operation may throw:
// an optimizer_error ends the minimization as a failure, anything else
// escapes it.
class optimizer_observer {
public:
  virtual ~optimizer_observer();
  virtual void on_trial_step_evaluation(optj::objective& objective, trial_step_evaluation_event const& event) const;
  virtual void on_accept_step_evaluation(optj::objective& objective, full_evaluation_event const& event) const;

  bool observes(observed_operation operation) const noexcept { return (observed_ & operation) != 0; }

protected:
  explicit optimizer_observer(unsigned observed) noexcept : observed_(observed) {}

private:
  unsigned observed_;
};

} // namespace telka::opttob
