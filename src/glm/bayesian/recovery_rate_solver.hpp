#pragma once

#include <cstdint>

#include "n_array/type/n_array.hpp"
#include "numeric/solver/solver_bracket.hpp"

namespace telka::glblm2 {

struct recovery_rate_solver_options {
  double tolerance = 0;
  std::int64_t max_iterations = 0;
};

// A bracket [0, hi] of the root of r(lambda) = target for singular values s
// (all positive) and 0 < target < 1: r(0) = 1 lies above every such target
// and r falls to 0 as lambda grows, so the root in lambda > 0 is enclosed
// from the start. Throws numslv::solver_undefined_error where rounding keeps
// r(hi) from falling below the target (it does not for finite s).
numslv::solver_bracket compute_recovery_rate_bracket(n_array_view<double const, 1> s, double target);

// Solves r(lambda) = target for lambda >= 0 by Halley's method from the
// first singular value, inside the bracket above: r is even in lambda, and
// without the bracket the iterates can cross to negative lambda and cycle.
class recovery_rate_solver {
public:
  explicit recovery_rate_solver(recovery_rate_solver_options const& options) : options_(&options) {}
  explicit recovery_rate_solver(recovery_rate_solver_options&&) = delete; // the options must outlive it

  // Solver exceptions pass through.
  void solve(double& lambda, n_array_view<double const, 1> s, double target) const;

private:
  recovery_rate_solver_options const* options_;
};

} // namespace telka::glblm2
