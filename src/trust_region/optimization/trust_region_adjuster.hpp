#pragma once

#include <cstdint>

#include "base/math/floating_point.hpp"
#include "trust_region/optimization/step_search_attempt.hpp"

namespace telka::opttrs {

struct trust_region_adjuster_options {
  double accept_ratio;      // accept when actual / predicted exceeds it
  double shrink_ratio;      // shrink after an accepted step with a ratio below it
  double expand_ratio;      // grow after an accepted boundary step with a ratio above it
  double shrink_factor;     // applied to min(step length, radius) when shrinking
  double expand_factor;     // applied to the radius when growing
  double give_up_tolerance; // give up when abs(predicted / value) is below it
};

// The radius management of every model fit: any decrease is accepted, the
// radius shrinks to a quarter below a ratio of 0.25 and doubles above 0.75,
// and the search gives up once the predicted change is below ten machine
// epsilons of the value.
inline constexpr trust_region_adjuster_options standard_trust_region_adjuster_options{
    .accept_ratio = 0.0,
    .shrink_ratio = 0.25,
    .expand_ratio = 0.75,
    .shrink_factor = 0.25,
    .expand_factor = 2.0,
    .give_up_tolerance = 10 * basmt::machine_epsilon,
};

enum class step_verdict : std::int32_t { accept = 0, reject = 1, give_up = 2 };

// Judges trial points by the ratio of actual to predicted change and picks
// the next radius.
class trust_region_adjuster {
public:
  explicit trust_region_adjuster(trust_region_adjuster_options const& options) noexcept : options_(&options) {}
  explicit trust_region_adjuster(trust_region_adjuster_options&&) = delete; // the options must outlive it

  // Stores the actual change and the ratio of a defined trial point.
  step_verdict on_evaluation(step_search_attempt& attempt, double value) const;
  // Stores NaN as actual change and ratio of an undefined trial point.
  step_verdict on_evaluation_failure(step_search_attempt& attempt, double value) const;
  double adjust_on_accept(step_search_attempt const& attempt) const;
  double adjust_on_reject(step_search_attempt const& attempt) const;

private:
  step_verdict reject_or_give_up(step_search_attempt const& attempt, double value) const;

  trust_region_adjuster_options const* options_;
};

} // namespace telka::opttrs
