/*
 * Gives the observer base its destructor and empty operations, so a subclass overrides only those
 * it names to the constructor.
 */
#include "optimization/algorithm/trust_region_optimizer_observer.hpp"

namespace telka::opttob {

optimizer_observer::~optimizer_observer() = default;
void optimizer_observer::on_trial_step_evaluation(optj::objective&, trial_step_evaluation_event const&) const {}
void optimizer_observer::on_accept_step_evaluation(optj::objective&, full_evaluation_event const&) const {}

} // namespace telka::opttob
