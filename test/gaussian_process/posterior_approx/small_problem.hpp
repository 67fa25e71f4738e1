/*
 * Builds a fixed twelve-point GP regression problem and finds the mode of its log posterior,
 * giving tests a known optimum to work around. small_problem owns the data and evaluates the
 * density directly; mode_search runs the optimizer on the same problem and decomposes the
 * curvature at the result. Both work in the logarithms of the two hyperparameters and count the
 * Jacobian of that change of variables, so lp_mode and log_posterior are on one scale and can be
 * subtracted.
 */
#pragma once

#include <cmath>
#include <memory_resource>

#include <gtest/gtest.h>

#include "gaussian_process/covariance/rbf_covariance_function.hpp"
#include "gaussian_process/marginal_likelihood_objective.hpp"
#include "gaussian_process/problem_descriptor.hpp"
#include "gaussian_process/value_workspace.hpp"
#include "linear_algebra/decomposition.hpp"
#include "n_array/type/n_array.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"

namespace telka::gprpx::testing {

// Twelve points on a line with the squared-exponential kernel, with a
// constant regressor (p = 1) or none; the data are those of the numpy
// references in the tests.
inline constexpr double sample_targets[12] = {0.63,     0.724966, 1.333327,  1.645723,  1.383848,  1.128073,
                                              1.147380, 0.451593, 0.137480, -0.478525, -0.367530, -0.451903};

struct small_problem {
  gprcv::rbf_covariance_function kernel;
  n_array<double, 2> x = n_array<double, 2>(1, 12);
  n_array<double, 1> y = n_array<double, 1>(12L);
  n_array<double, 2> h;
  gprsp::problem_descriptor problem;

  explicit small_problem(long p) : h(p, 12) {
    for (long i = 0; i < 12; ++i) {
      x(0, i) = 0.45 * static_cast<double>(i);
      y(i) = sample_targets[i];
      // Without a regressor h has no rows, so the write has to be skipped; with one, row 0 is the
      // constant.
      if (p > 0) h(0, i) = 1.0;
    }
    // The descriptor points at this object's own kernel and arrays, so the object must stay in
    // place while problem is in use. For p = 0 the regressor view has no rows but still 12
    // columns, matching the observations.
    problem = {&kernel, y.cview(), x.cview(), p > 0 ? h.cview() : n_array_view<double const, 2>(nullptr, 0, 12)};
  }

  // lp(u) = u0 + u1 - F(exp u), or NaN where F is undefined.
  double log_posterior(double u0, double u1) const {
    // Declared first so that it is destroyed last, after the workspace objects that draw on it.
    std::pmr::monotonic_buffer_resource buffer;
    memmg::managed_ptr<gprcv::covariance_function_workspace> covariance(&buffer);
    gprpt::value_workspace ws;
    gprpt::setup_value_workspace(ws, covariance, &buffer, problem);
    if (!gprpt::compute_value_workspace(ws, problem, std::exp(u0), std::exp(u1))) return std::nan("");
    // u0 + u1 is the log Jacobian of (exp u0, exp u1).
    return u0 + u1 - gprpt::compute_value(ws);
  }
};

// The mode of lp found by the trust-region search of the GP fits, the
// Hessian of -lp there and its eigen-decomposition.
struct mode_search {
  gprj::marginal_likelihood_objective objective;
  opttr::optimizer_result result;
  n_array<double, 1> mode = n_array<double, 1>(2L);
  double lp_mode = 0;
  n_array<double, 2> v = n_array<double, 2>(2, 2);
  n_array<double, 1> eigenvalues = n_array<double, 1>(2L);

  explicit mode_search(small_problem const& t) : objective(t.problem, gprj::log_jacobian::included) {
    opttr::optimizer_options options;
    options.relative_value_tolerance = 1e-8;
    options.target_gradient_tolerance = 1e-6;
    options.acceptable_gradient_tolerance = 1e-4;
    options.rescale_hessian = true;
    options.trust_region_adjuster = {0.0, 0.25, 0.75, 0.25, 2.0, 10 * 2.220446049250313e-16};
    options.diagonal_threshold = 2.220446049250313e-16;
    opttr::optimizer optimizer(options);
    n_array<double, 1> start(2L);
    start[0] = std::log(2.0);
    start[1] = std::log(0.05);
    optimizer.minimize(objective, start.view(), result);
    // A constructor cannot use the ASSERT macros, which return a value-less statement; a failed
    // search is recorded and construction goes on.
    EXPECT_TRUE(result.converged);
    mode.view().assign(result.x.cview());
    // The optimizer minimizes -lp, hence the sign.
    lp_mode = -result.value;
    // The decomposition overwrites its input, so it gets a copy and result.hessian stays usable.
    // Both off-diagonal entries come from the lower one.
    n_array<double, 2> hessian(2, 2);
    hessian(0, 0) = result.hessian(0, 0);
    hessian(1, 0) = result.hessian(1, 0);
    hessian(0, 1) = result.hessian(1, 0);
    hessian(1, 1) = result.hessian(1, 1);
    EXPECT_TRUE(lind::compute_inplace_eigen_decomposition(
        hessian.view().as<linb::symmetric_structure>(), eigenvalues.view(), v.view()));
  }
};

} // namespace telka::gprpx::testing
