#pragma once

#include "base/function/function_ref.hpp"
#include "optimization/algorithm/local_quadratic_approximation.hpp"
#include "trust_region/optimization/step_search_attempt.hpp"
#include "trust_region/optimization/trust_region_adjuster.hpp"

namespace telka::opttrs {

// Evaluates the attempt's trial point (its value into trial_value) and
// returns whether the objective is defined there.
using evaluation_callback = basf::function_ref<bool(step_search_attempt&)>;

// Every step search gives up after this many trial points, whatever the
// adjuster says: the radius shrinks by its factor at each rejection, so a
// search that has not found a step by then will not find one.
inline constexpr long maximum_step_search_attempts = 1000;

// Solves the subproblem, evaluates the trial point and shrinks the radius
// until the adjuster accepts a trial point.
class step_searcher {
public:
  explicit step_searcher(trust_region_adjuster const& adjuster) noexcept : adjuster_(&adjuster) {}

  // Returns with the accepted trial point and its data in the attempt;
  // throws optimizer_trust_region_collapse_error when the adjuster gives up.
  void find_acceptable_step(step_search_attempt& attempt, evaluation_callback evaluate,
                            optb::local_quadratic_approximation const& model) const;

private:
  trust_region_adjuster const* adjuster_;
};

// The search itself: true when a trial point was accepted, false when the
// adjuster gave up or maximum_step_search_attempts were tried. Checks for
// interruption before each trial point.
bool search_acceptable_step(trust_region_adjuster const& adjuster, step_search_attempt& attempt,
                            evaluation_callback evaluate, optb::local_quadratic_approximation const& model);

// The same search on a model whose Hessian is carried as structure (the
// subproblem solved through its shifted system).
bool search_acceptable_structured_step(trust_region_adjuster const& adjuster, step_search_attempt& attempt,
                                       evaluation_callback evaluate,
                                       optb::structured_quadratic_approximation const& model);

} // namespace telka::opttrs
