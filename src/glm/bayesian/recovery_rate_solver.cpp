#include "glm/bayesian/recovery_rate_solver.hpp"

#include <algorithm>
#include <cmath>

#include "glm/bayesian/recovery_rate_objective.hpp"
#include "numeric/solver/halley_solver.hpp"
#include "numeric/solver/solver_error.hpp"

namespace telka::glblm2 {

namespace {

// Doublings of hi allowed for rounding in the sum of r (see below).
constexpr int max_bracket_doublings = 64;

} // namespace

numslv::solver_bracket compute_recovery_rate_bracket(n_array_view<double const, 1> s, double target) {
  recovery_rate_objective rate(s);
  double s_max = 0.0;
  for (long j = 0; j < s.extent(); ++j) s_max = std::max(s_max, s(j));
  // Each term s_j^2 / (s_j^2 + lambda^2) is at most s_max^2 / (s_max^2 +
  // lambda^2), so at hi^2 = 4 s_max^2 (1 - t) / t r is at most
  // t / (t + 4 (1 - t)) < t. Only rounding in the sum can leave r(hi) at
  // the target, which doubling hi a few times overcomes.
  double hi = 2.0 * s_max * std::sqrt((1.0 - target) / target);
  double r_hi = 0.0;
  for (int doubling = 0;; ++doubling) {
    if (!rate.compute_value(hi, r_hi)) throw numslv::solver_undefined_error();
    if (r_hi < target) break;
    if (doubling == max_bracket_doublings) throw numslv::solver_undefined_error();
    hi *= 2.0;
  }
  return numslv::solver_bracket(0.0, hi, 1.0 - target, r_hi - target);
}

void recovery_rate_solver::solve(double& lambda, n_array_view<double const, 1> s, double target) const {
  numslv::halley_solver solver{options_->tolerance, options_->max_iterations};
  // A target of 0 has no finite root (r > 0 everywhere). Below 2^-26 the
  // solver measures residuals absolutely, to its tolerance, so raising such
  // a target to tolerance 2^-26 changes which lambda it accepts by a 2^-26
  // part of that tolerance and gives the bracket a finite upper end.
  double lifted = std::max(target, options_->tolerance * 0x1p-26);
  auto root = solver.solve(recovery_rate_objective(s), s(0), compute_recovery_rate_bracket(s, lifted), lifted);
  lambda = root.x;
}

} // namespace telka::glblm2
