#pragma once

#include "programming/quadratic/quadratic_program.hpp"

namespace telka::prgq {

// Primal active-set method in the null space of the active constraints,
// from a feasible start point; the Hessian need not be positive definite.
// Each iteration tries directions of non-positive curvature, the Newton step
// and restricted steepest-descent directions, moves along the best as far as
// the inactive constraints allow and activates the blocking one; when no
// progress is possible the active constraint with the most negative signed
// multiplier is released. Where no candidate lowers the value and the
// projected gradient is not zero (a degenerate vertex, a bound at zero slack
// up to rounding blocking every direction), blocked candidates whose value
// rises by no more than rounding count as zero steps, so that such a bound
// becomes active without moving. A bound that the step after its release
// takes back without moving has a multiplier that is zero up to rounding:
// the solve ends there, with that bound active. A bound taken back after a
// step of rounding length and released again, where then nothing moves (a
// degenerate vertex), stays active while x stays there, and another bound
// of the wrong sign is released instead. Fails (panic) with "failed
// to terminate" when it stops short of a stationary point or runs out of
// iterations, with "step is unbounded" when the model decreases without
// bound, and with an assertion when the start point exceeds an upper bound.
class solver {
public:
  explicit solver(solver_options const& options) noexcept : options_(&options) {}
  explicit solver(solver_options&&) = delete; // the options must outlive it

  void solve(solver_result& result, quadratic_program const& program) const;

private:
  solver_options const* options_;
};

} // namespace telka::prgq
