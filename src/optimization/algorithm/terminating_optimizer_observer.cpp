/*
 * Gives the observer base its destructor and a trial-step operation that does nothing.
 */
#include "optimization/algorithm/terminating_optimizer_observer.hpp"

namespace telka::trnob {

optimizer_observer::~optimizer_observer() = default;
void optimizer_observer::on_trial_step_evaluation(optj::objective&, trial_step_evaluation_event const&) const {}

} // namespace telka::trnob
