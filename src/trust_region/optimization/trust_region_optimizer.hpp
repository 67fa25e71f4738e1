#pragma once

#include <limits>
#include <memory>

#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/evaluation_viewable.hpp"
#include "optimization/algorithm/objective.hpp"
#include "optimization/algorithm/termination_condition_state.hpp"
#include "optimization/algorithm/trust_region_optimizer_observer.hpp"
#include "trust_region/optimization/trust_region_adjuster.hpp"

namespace telka::opttr {

// Eleven words, every one set by the user.
struct optimizer_options {
  // A normal stop needs abs(f_new - f_old) / (abs(f_old) + 1) below it.
  double relative_value_tolerance;
  // A normal stop needs the scaled gradient norm below it; 0 means
  // pow(relative_value_tolerance, 1/3).
  double target_gradient_tolerance;
  // After a trust-region collapse the point is still accepted with a scaled
  // gradient norm below it.
  double acceptable_gradient_tolerance;
  // Rescale gradient and Hessian by the Hessian diagonal before each step.
  bool rescale_hessian;
  opttrs::trust_region_adjuster_options trust_region_adjuster;
  // Hessian diagonal entries below it in magnitude are ignored by the scaled
  // gradient norm and by the positive-semidefiniteness test.
  double diagonal_threshold;
};
static_assert(sizeof(optimizer_options) == 11 * 8);

// Beside the options, a fixed bound: a minimization that has not passed its
// stop test after this many accepted steps ends as a failed one (converged
// false at the last accepted point). Rounding can keep a singular problem
// from ever passing the test.
inline constexpr long maximum_iterations = 1000;

// How a minimization ended. The first two are the converged ones.
enum class termination {
  target_test,           // an accepted point passed the target test (or n = 0)
  acceptable_test,       // no step was acceptable; the point passed the acceptable test
  trust_region_collapse, // no step was acceptable and the point failed the acceptable test
  iteration_limit,       // maximum_iterations accepted steps without passing a test
  optimizer_error,       // another optimizer error inside the iteration
  not_run,               // no minimization has filled the result
};

inline bool is_converged(termination ending) noexcept {
  return ending == termination::target_test || ending == termination::acceptable_test;
}

// The result of opttr::optimizer, the ALO-CV and Gaussian-process
// optimizer (trno::optimizer_result is the sparse inner fit's).
struct optimizer_result {
  // is_converged(ending): the minimization ended at a point that passed the
  // target test, or the acceptable test after a collapse, or n = 0.
  bool converged = false;
  termination ending = termination::not_run;
  optb::termination_condition_state termination_condition;
  // True on success; after a failure, the test on the Hessian held here.
  bool hessian_positive_semidefinite = false;
  // The last accepted point with its own state, value, gradient and Hessian.
  n_array<double, 1> x;
  std::unique_ptr<optj::evaluation_state> evaluation_state;
  double value = std::numeric_limits<double>::quiet_NaN();
  n_array<double, 1> gradient;
  n_array<double, 2, linb::symmetric_structure> hessian; // lower triangle significant
  // For an objective that prefers its Hessian as structure, the Hessian in
  // it; the dense Hessian above is then empty. Null otherwise.
  std::unique_ptr<optb::structured_hessian> structured_hessian;
};

// The trust-region optimizer of the hyperparameter and Gaussian-process
// fits, which ends without converging rather than failing (trno::optimizer
// in optimizer.hpp is the one that stops on its gradient and Hessian tests
// and fails otherwise).
//
// Trust-region Newton method: exact gradient and Hessian, optional
// rescaling by the Hessian diagonal, a Moré–Sorensen subproblem solution and
// radius adjustment per step; it stops when the relative value change, the
// scaled gradient norm and the positive semidefiniteness of the Hessian all
// pass, or after maximum_iterations steps with converged false. Optimizer
// errors inside the iteration end it with converged false;
// an undefined start point throws optimizer_undefined_error. The optimizer
// is not changed by a minimization, so one may serve nested ones.
class optimizer {
public:
  explicit optimizer(optimizer_options const& options, opttob::optimizer_observer const* observer = nullptr);

  // When the objective prefers its Hessian as structure at x0's extent, the
  // minimization carries it so and never forms the dense Hessian.
  bool minimize(optj::objective& objective, optj::point_view x0, optimizer_result& result) const;
  bool minimize(optimizer_result& result, optj::objective& objective, optj::point_view x0) const;
  optimizer_result minimize(optj::objective& objective, optj::point_view x0) const;
  // From a start point already evaluated: its state (made by this objective
  // and computed at x0) and its value, gradient and Hessian.
  bool minimize(optj::objective& objective, optj::point_view x0, std::unique_ptr<optj::evaluation_state>&& state0,
                optj::evaluation_viewable<basvw::owner_kind>&& evaluation0, optimizer_result& result) const;

  // The options as normalised at construction.
  optimizer_options const& options() const noexcept { return options_; }

private:
  optimizer_options options_;
  opttob::optimizer_observer const* observer_;
};

std::unique_ptr<optimizer> make_optimizer(optimizer_options const& options);

optimizer_result minimize(optimizer const& optimizer, optj::objective& objective, optj::point_view x0);

} // namespace telka::opttr
