#pragma once

namespace telka::optb {

// Whether an optimizer observer overrides on_trial_step_evaluation: the
// optimizers call the operation only for observers that say so.
enum class trial_step_observation { not_observed, observed };

} // namespace telka::optb
