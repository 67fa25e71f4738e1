/*
 * Finds how far the log posterior extends from the mode before it falls to a target, as four
 * signed distances along the two Hessian eigenvectors. bracket_posterior checks its inputs, sets
 * up one value workspace and hands the bisection solver a ray function built on
 * compute_ray_log_posterior. Every ray evaluation overwrites that shared workspace, so the four
 * searches run one after another.
 */
#include "gaussian_process/posterior_approx/bracketer.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/panic.hpp"
#include "numeric/solver/bisection_solver.hpp"

namespace telka::gprpx {

void compute_ray_log_posterior(double& y, double x, n_array_view<double const, 1> d,
                               n_array_view<double const, 1> mode, gprpt::value_workspace& ws,
                               gprsp::problem_descriptor const& problem) {
  double u0 = d[0] * x + mode[0];
  double u1 = x * d[1] + mode[1];
  if (!gprpt::compute_value_workspace(ws, problem, std::exp(u0), std::exp(u1))) {
    y = -std::numeric_limits<double>::infinity();
    return;
  }
  // The term u0 + u1 is the log Jacobian of the change from (l, eta) to their logarithms; without
  // it the maximum would lie elsewhere than at the mode.
  y = u1 + (u0 - gprpt::compute_value(ws));
}

void bracketer::bracket_posterior(bracketer_result& result, gprsp::problem_descriptor const& problem,
                                  n_array_view<double const, 1> mode, double lp_mode, n_array_view<double const, 2> v,
                                  n_array_view<double const, 1> eigenvalues, double target) const {
  for (long b = 0; b < 2; ++b) {
    // Also a NaN eigenvalue: the quadratic model's step sqrt(2 drop / E) is
    // then not a number, and the ray search would start nowhere.
    if (!(eigenvalues[b] > 0) || !std::isfinite(eigenvalues[b])) {
      throw std::runtime_error("posterior Hessian is not positive definite at the mode");
    }
  }
  // A NaN difference fails here too, before it reaches the square root of the step.
  if (!(lp_mode - target > 0) || !std::isfinite(lp_mode - target)) {
    throw std::runtime_error("bracket target must lie below the log density at the mode");
  }
  auto scope = make_scoped_allocator();
  memmg::managed_ptr<gprcv::covariance_function_workspace> covariance(&scope);
  gprpt::value_workspace ws;
  gprpt::setup_value_workspace(ws, covariance, &scope, problem);

  numslv::bisection_solver_options solver_options{options_->tolerance};
  numslv::bisection_solver solver(solver_options);
  for (long b = 0; b < 2; ++b) {
    n_array_view<double const, 1> d = v.column(b);
    // Solves lp_mode - E h^2 / 2 = target. A drop of 9.21 with eigenvalue 4 gives h = sqrt(18.42 /
    // 4), about 2.15.
    double h = std::sqrt(2 * (lp_mode - target) / eigenvalues[b]);
    // Defined everywhere: beyond the crossing the ray is minus infinity.
    auto ray = [&](double& y, double x) {
      compute_ray_log_posterior(y, x, d, mode, ws, problem);
      return true;
    };
    for (long side = 0; side < 2; ++side) {
      numslv::bisection_solver_result end;
      if (!solver.solve(end, ray, 0.0, side == 0 ? -h : h, target)) TELKA_PANIC("solver failed");
      result.ends[2 * b + side] = end.x;
      result.log_densities[2 * b + side] = end.value;
    }
  }
}

} // namespace telka::gprpx
