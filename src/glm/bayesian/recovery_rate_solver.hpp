#pragma once

#include <cstdint>

#include "n_array/type/n_array.hpp"

namespace telka::glblm2 {

struct recovery_rate_solver_options {
  double tolerance = 0;
  std::int64_t max_iterations = 0;
};

// Solves r(lambda) = target for lambda >= 0 by Halley's method from the
// first singular value.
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
