#pragma once

#include <array>

#include "gaussian_process/problem_descriptor.hpp"
#include "gaussian_process/value_workspace.hpp"
#include "n_array/type/n_array_view.hpp"

// The rectangle of interest of the posterior of u = (ln l, ln eta): along
// each eigen-direction of the Hessian of -lp at the mode, in both senses, the
// distance at which the log density lp(u) = ln l + ln eta - F(exp u) has
// fallen to a target below its value at the mode.
namespace telka::gprpx {

// Signed distances from the mode along the eigen-directions: first
// eigenvector backwards (negative), first forwards, second backwards, second
// forwards.
using bracket = std::array<double, 4>;

// log_densities[k]: lp at the end ends[k], within the bisection tolerance of
// the target.
struct bracketer_result {
  bracket ends{};
  std::array<double, 4> log_densities{};
};

struct bracketer_options {
  // The bisection solver's tolerance on |lp - target|.
  double tolerance = 0;
};

// ln 10^4: the approximation covers the region where the density is at least
// this far below the mode's (in logarithm).
inline constexpr double bracket_log_density_drop = 9.210340371976182;

class bracketer {
public:
  explicit bracketer(bracketer_options const& options) noexcept : options_(&options) {}
  explicit bracketer(bracketer_options&&) = delete; // the options must outlive it

  // For each eigen-direction b (column b of v, eigenvalues ascending, of the
  // Hessian of -lp at the mode) the two distances at which lp falls to
  // target, searched by bisection from the mode with the initial step
  // sqrt(2 (lp_mode - target) / eigenvalue_b), that of the quadratic model.
  // An eigenvalue that is not finite and positive fails with
  // "posterior Hessian is not positive definite at the mode": the mode is
  // not a maximum and the steps would not be defined; a target that is not
  // finitely below lp_mode fails with "bracket target must lie below the log
  // density at the mode". The bisection solver's failures propagate.
  void bracket_posterior(bracketer_result& result, gprsp::problem_descriptor const& problem,
                         n_array_view<double const, 1> mode, double lp_mode, n_array_view<double const, 2> v,
                         n_array_view<double const, 1> eigenvalues, double target) const;

private:
  bracketer_options const* options_;
};

// lp at distance x from the mode along the unit direction d, into y; minus
// infinity where the value workspace is undefined (such a point lies beyond
// the crossing).
void compute_ray_log_posterior(double& y, double x, n_array_view<double const, 1> d,
                               n_array_view<double const, 1> mode, gprpt::value_workspace& ws,
                               gprsp::problem_descriptor const& problem);

} // namespace telka::gprpx
