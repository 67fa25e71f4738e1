/*
 * Defines the observer's destructor and a default hook that does nothing, so a subclass need not
 * override it.
 */
#include "optimization/algorithm/constrained_optimizer_observer.hpp"

namespace telka::ctrob {

optimizer_observer::~optimizer_observer() = default;
void optimizer_observer::on_trial_step_evaluation(optj::constrained_objective&,
                                                  trial_step_evaluation_event const&) const {}

} // namespace telka::ctrob
