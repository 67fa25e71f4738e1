#pragma once

#include <cmath>

#include "base/system/interruption.hpp"
#include "numeric/solver/solver_bracket.hpp"
#include "numeric/solver/solver_error.hpp"

namespace telka::numslv {

struct solver_result {
  double x = 0;
  double value = 0;      // objective value at x
  double derivative = 0; // first derivative at x
};

// Halley's method for objective(x) = target, kept inside a bracket once
// residuals of both signs have been seen. Held by value; callers fill it
// from their own options.
struct halley_solver {
  double tolerance = 0;    // relative residual tolerance
  long max_iterations = 0; // iteration limit

  // The objective offers the constant operations
  //   bool compute_value(double x, double& value) and
  //   bool compute_derivatives(double x, double& d1, double& d2),
  // each false where it is not defined. The bracket is a local copy; pass the
  // empty bracket when nothing is known.
  template <class Objective>
  solver_result solve(Objective objective, double x0, solver_bracket bracket, double target) const;
};

// 1000 times the machine epsilon: a step this close (relatively) to an end
// of the bracket becomes a bisection step.
inline constexpr double halley_safeguard_tolerance = 2.220446049250313e-13;

template <class Objective>
solver_result halley_solver::solve(Objective objective, double x0, solver_bracket bracket, double target) const {
  // The residual is measured relative to the target unless the target is
  // close to zero.
  double const scale = std::fabs(target) >= 0x1p-26 ? std::fabs(target) : std::fabs(target) + 1;
  double x = bracket.safeguard(halley_safeguard_tolerance, x0);
  for (long iteration = 0; iteration < max_iterations; ++iteration) {
    bassy::check_interruption();
    double v;
    if (!objective.compute_value(x, v) || !std::isfinite(v)) throw solver_undefined_error();
    double r = v - target;
    double d1, d2;
    if (!objective.compute_derivatives(x, d1, d2)) throw solver_undefined_error();
    if (std::fabs(r) / scale < tolerance) return {x, v, d1};
    bracket.update_bracket(x, r);
    if (std::fabs(d1) < 0x1p-52) {
      // Without both ends there is no interval to bisect.
      if (!bracket.is_valid()) throw solver_zero_derivative_error();
      x = (bracket.lo + bracket.hi) / 2;
    } else {
      x = bracket.safeguard(halley_safeguard_tolerance, x - 2 * r * d1 / (2 * d1 * d1 - r * d2));
    }
  }
  throw solver_max_iterations_exceeded_error();
}

} // namespace telka::numslv
