#pragma once

#include "programming/qcqp/qcq_program.hpp"

namespace telka::prgqcq {

// Trust-region sequential quadratic programming with an l1 penalty merit
// function (box trust regions, infinity norm). Each iteration writes its
// trace to standard output. Fails (panic) with "qcqp solver failed" when the
// step search gives up, and with "failed to reach acceptable termination
// conditions" when the iteration stalls or runs out of iterations, at a
// point that is not acceptable; the failure dump comes first.
class solver {
public:
  explicit solver(solver_options const& options) noexcept : options_(&options) {}
  explicit solver(solver_options&&) = delete; // the options must outlive it

  void solve(solver_result& result, qcq_program const& program, double initial_radius) const;

  // The same solve, reporting where solve fails by returning false (after
  // the same failure dump); the result is then not meaningful. For callers
  // that can retry with another program, such as a smaller trust region.
  bool try_solve(solver_result& result, qcq_program const& program, double initial_radius) const;

private:
  solver_options const* options_;
};

} // namespace telka::prgqcq
