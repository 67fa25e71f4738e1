#pragma once

#include "optimization/algorithm/trial_step_observation.hpp"
#include "optimization/algorithm/trust_region_optimizer_observer.hpp"

namespace telka::trnob {

// The same fields as the trust-region optimizer's trial event.
using trial_step_evaluation_event = opttob::trial_step_evaluation_event;

// Watches the trial points of the terminating trust-region optimizer. A
// subclass that overrides on_trial_step_evaluation says so to the
// constructor; otherwise the operation is not called.
class optimizer_observer {
public:
  virtual ~optimizer_observer();
  virtual void on_trial_step_evaluation(optj::objective& objective, trial_step_evaluation_event const& event) const;

  bool observes_trial_step_evaluation() const noexcept { return observes_trial_; }

protected:
  explicit optimizer_observer(optb::trial_step_observation trial_steps) noexcept
      : observes_trial_(trial_steps == optb::trial_step_observation::observed) {}

private:
  bool observes_trial_;
};

} // namespace telka::trnob
