#include "glm/sparse_optimization/region_starter.hpp"

#include <cmath>
#include <iostream>

#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "n_array/expression/print.hpp"

namespace telka::glmso {

namespace {

// Whether theta is a usable start: the ALO-CV loss, its gradient and its
// Hessian are defined there and, along theta[1], the curvature and the
// slope do not nearly cancel to a huge ratio: the start is refused while
// threshold > 1 / q, q = |H[1][1] / 2 - |g[1]||. A q of 0 (or NaN) does not
// refuse it.
bool is_usable_start(double& value, n_array_view<double, 1> gradient,
                     n_array_view<double, 2, linb::symmetric_structure> hessian, optj::evaluation_state* state,
                     glmsj::aloocv_objective& objective, n_array_view<double const, 1> theta, double threshold) {
  if (!objective.compute_evaluation_state(theta, state)) return false;
  if (!objective.compute_value_gradient_hessian(theta, state, value, gradient, hessian)) return false;
  double q = std::fabs(0.5 * hessian(1, 1) - std::fabs(gradient(1)));
  return !(threshold > 1.0 / q);
}

// Writes theta out and fails the computation: no usable start was found.
[[noreturn]] void fail_without_start(n_array_view<double const, 1> theta);

} // namespace

// Each attempt runs a whole inner fit; the attempts are bounded by the
// options and the computation can be interrupted between them.
//
// A start that is refused moves theta[1] further out, by a step that grows
// geometrically: a larger ridge strength makes the inner problem better
// conditioned and flattens the ALO-CV loss along it.
//
// When no attempt succeeds, theta is written out before the computation
// fails: the region's start is then not where the fit expected one.
//
// On success the state belongs to theta, and the objective's warm start has
// moved to its inner solution.
bool region_starter::start_region(double& value, n_array_view<double, 1> gradient,
                                  n_array_view<double, 2, linb::symmetric_structure> hessian,
                                  optj::evaluation_state* state, glmsj::aloocv_objective& objective,
                                  n_array_view<double, 1> theta) const {
  double a = 1.0;
  for (std::int32_t attempt = 0; attempt < options_->max_attempts; ++attempt) {
    bassy::check_interruption();
    if (is_usable_start(value, gradient, hessian, state, objective, theta, options_->threshold)) {
      objective.rebase(theta, state);
      return true;
    }
    theta(1) = std::fabs(theta(1)) + options_->step * a;
    a *= options_->growth_factor;
  }
  fail_without_start(theta);
}

namespace {

// No usable start was found, and the fit has no other way to begin the
// region's optimization: theta is written out and the computation, and with
// it the request, ends. The message names no cause because every attempt
// may have failed for another reason (an undefined inner fit, a singular G
// block, a huge curvature).
[[noreturn]] void fail_without_start(n_array_view<double const, 1> theta) {
  std::cout << "hyperparameter_vector = " << theta << '\n';
  TELKA_PANIC("not expecting");
}

} // namespace

} // namespace telka::glmso
