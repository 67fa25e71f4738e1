#pragma once

#include "base/function/function_ref.hpp"

namespace telka::numslv {

struct bisection_solver_options {
  double tolerance = 0; // absolute bound on |f(x) - target|
};

struct bisection_solver_result {
  double x = 0;
  double value = 0;
};

// Finds where a function that falls away from a start point reaches a
// target: brackets the crossing along a ray of doubling steps, then bisects.
class bisection_solver {
public:
  explicit bisection_solver(bisection_solver_options const& options) : options_(&options) {}
  explicit bisection_solver(bisection_solver_options&&) = delete; // the options must outlive it

  // f writes f(x) into y and returns false where it is not defined; an
  // undefined point counts as past the crossing. The ray is x0 + step 2^k,
  // k = 0 to 98. Writes into result a far end x of the final interval (a point
  // at or below the target, or undefined) and the last midpoint's value, which
  // lies within tolerance of the target, and returns true. Fails with "unable
  // to bracket function" when no point of the ray brackets the crossing, or
  // when the bisection can go no further (a midpoint not finite or not
  // strictly inside the interval) before reaching the tolerance.
  bool solve(bisection_solver_result& result, basf::function_ref<bool(double& y, double x)> f, double x0,
             double step, double target) const;

private:
  bisection_solver_options const* options_;
};

} // namespace telka::numslv
