#include "trust_region/optimization/trust_region_adjuster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace telka::opttrs {

step_verdict trust_region_adjuster::reject_or_give_up(step_search_attempt const& attempt, double value) const {
  // The predicted change relative to the value (itself when the value is 0):
  // once negligible, shrinking further cannot find anything. NaN rejects.
  double q = value == 0.0 ? attempt.predicted_change : attempt.predicted_change / value;
  return options_->give_up_tolerance > std::fabs(q) ? step_verdict::give_up : step_verdict::reject;
}

step_verdict trust_region_adjuster::on_evaluation(step_search_attempt& attempt, double value) const {
  attempt.actual_change = attempt.trial_value - value;
  attempt.ratio = attempt.predicted_change == 0.0 ? 1.0 : attempt.actual_change / attempt.predicted_change;
  if (attempt.ratio > options_->accept_ratio) return step_verdict::accept;
  return reject_or_give_up(attempt, value);
}

step_verdict trust_region_adjuster::on_evaluation_failure(step_search_attempt& attempt, double value) const {
  attempt.actual_change = std::numeric_limits<double>::quiet_NaN();
  attempt.ratio = std::numeric_limits<double>::quiet_NaN();
  return reject_or_give_up(attempt, value);
}

double trust_region_adjuster::adjust_on_accept(step_search_attempt const& attempt) const {
  // A nonzero shift means the step was taken on the boundary.
  if (attempt.ratio > options_->expand_ratio && attempt.shift != 0.0) return attempt.radius * options_->expand_factor;
  if (attempt.ratio < options_->shrink_ratio)
    return std::min(attempt.step_length, attempt.radius) * options_->shrink_factor;
  return attempt.radius;
}

double trust_region_adjuster::adjust_on_reject(step_search_attempt const& attempt) const {
  return std::min(attempt.step_length, attempt.radius) * options_->shrink_factor;
}

} // namespace telka::opttrs
