#pragma once

#include <memory>

#include "optimization/algorithm/objective.hpp"
#include "optimization/algorithm/terminating_optimizer_observer.hpp"
#include "trust_region/optimization/terminating_step_searcher.hpp"
#include "trust_region/optimization/termination.hpp"

namespace telka::trno {

struct optimizer_options {
  opttrm::termination_options termination;
  trnsp::step_searcher_options step_searcher;
  trnsp::trust_region_adjuster_options trust_region_adjuster;
};
static_assert(sizeof(optimizer_options) == 10 * 8);

// Beside the options, a fixed bound: a minimization that has not reached its
// target after this many steps ends as one whose step search gave up (the
// point is kept when acceptable, else "unsuccessful termination").
inline constexpr long maximum_iterations = 1000;

// Works in place on the caller's arrays. A result always pairs x with its
// own state, value, gradient and Hessian.
struct optimizer_result {
  n_array_view<double, 1> x; // in: the start point; out: the final point
  // Replaced by a new state at the start; the current point's state after.
  std::unique_ptr<optj::evaluation_state>* evaluation_state = nullptr;
  double value = 0.0;
  n_array_view<double, 1> gradient;
  n_array_view<double, 2, linb::symmetric_structure> hessian;
  // in: the terms summed into each Hessian entry, whose rounding the Hessian
  // test of the termination allows (opttrm::termination_problem)
  long hessian_summands = 1;
  opttrm::termination_state termination; // the last termination test
};

// The sparse GLM's inner weight fit, which fails where it cannot converge
// (opttr::optimizer in trust_region_optimizer.hpp is the one that reports
// converged false instead).
//
// Trust-region Newton method that stops on the scaled gradient and the
// Hessian alone. Optimizer errors escape it; when its step search gives up at
// a point that is not acceptable it fails with "unsuccessful termination".
// The options (not copied) and the observer must outlive it.
class optimizer {
public:
  optimizer(optimizer_options const& options, trnob::optimizer_observer const* observer = nullptr) noexcept
      : options_(&options), observer_(observer) {}
  optimizer(optimizer_options&&, trnob::optimizer_observer const* = nullptr) = delete; // the options must outlive it

  // Evaluates the start point x (throws optimizer_undefined_error when the
  // objective is undefined there), then minimizes.
  void minimize(optimizer_result& result, optj::objective& objective) const;
  // Minimizes from a result whose x, state, value, gradient and Hessian are
  // filled.
  void minimize_after_evaluation0(optimizer_result& result, optj::objective& objective) const;

  optimizer_options const& options() const noexcept { return *options_; }

private:
  optimizer_options const* options_;
  trnob::optimizer_observer const* observer_;
};

} // namespace telka::trno
