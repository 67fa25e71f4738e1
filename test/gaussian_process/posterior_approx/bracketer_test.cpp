#include "gaussian_process/posterior_approx/bracketer.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "small_problem.hpp"

namespace telka::gprpx {
namespace {

using testing::mode_search;
using testing::small_problem;

class bracketer_test : public ::testing::TestWithParam<long> {};

// At the four ends lp has fallen by ln 10^4 from the mode: the solver's last
// midpoint is within its tolerance of the target, the end itself at or below
// the target (the far end of the last interval) and close to it; and the
// density along each ray does not fall below the target before the end.
TEST_P(bracketer_test, ends_lie_where_the_log_density_has_dropped_by_ln_1e4) {
  small_problem t(GetParam());
  mode_search s(t);
  bracketer_options options{1e-3};
  bracketer_result result;
  double target = s.lp_mode - bracket_log_density_drop;
  bracketer(options).bracket_posterior(result, t.problem, s.mode, s.lp_mode, s.v, s.eigenvalues, target);
  EXPECT_DOUBLE_EQ(bracket_log_density_drop, std::log(1e4));
  for (long k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    double e = result.ends[k];
    EXPECT_EQ(k % 2 == 0, e < 0);
    EXPECT_LE(std::fabs(result.log_densities[k] - target), 1e-3);
    long b = k / 2;
    double u0 = s.mode[0] + e * s.v(0, b), u1 = s.mode[1] + e * s.v(1, b);
    double lp = t.log_posterior(u0, u1);
    EXPECT_LE(lp, target + 1e-12);
    EXPECT_NEAR(lp, target, 0.05);
    for (double f : {0.25, 0.5, 0.75, 0.95}) {
      double v0 = s.mode[0] + f * e * s.v(0, b), v1 = s.mode[1] + f * e * s.v(1, b);
      EXPECT_GT(t.log_posterior(v0, v1), target);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(regressors, bracketer_test, ::testing::Values(0L, 1L));

// The ray function: lp along the direction, and minus infinity (still a
// defined point for the solver) where the kernel matrix cannot be factored.
TEST(compute_ray_log_posterior, gives_lp_along_the_ray_and_minus_infinity_where_undefined) {
  small_problem t(0);
  std::pmr::monotonic_buffer_resource buffer;
  memmg::managed_ptr<gprcv::covariance_function_workspace> covariance(&buffer);
  gprpt::value_workspace ws;
  gprpt::setup_value_workspace(ws, covariance, &buffer, t.problem);
  double mode[2] = {0.3, -2.0};
  double d[2] = {0.6, 0.8};
  n_array_view<double const, 1> mv(mode, 2), dv(d, 2);
  double y = 0;
  compute_ray_log_posterior(y, 1.5, dv, mv, ws, t.problem);
  EXPECT_DOUBLE_EQ(y, t.log_posterior(0.3 + 0.9, -2.0 + 1.2));
  // A length scale far beyond the spread of the points with almost no
  // noise: K + eta I is numerically singular.
  double far_mode[2] = {0.3, -40.0};
  double along_l[2] = {1.0, 0.0};
  ASSERT_TRUE(std::isnan(t.log_posterior(10.3, -40.0)));
  compute_ray_log_posterior(y, 10.0, n_array_view<double const, 1>(along_l, 2),
                            n_array_view<double const, 1>(far_mode, 2), ws, t.problem);
  EXPECT_EQ(y, -std::numeric_limits<double>::infinity());
}

// An eigenvalue that is not positive (the point is no maximum) or not a
// number fails clearly instead of starting the search with a NaN step; so
// does a target that is not below the mode.
TEST(bracketer, refuses_a_hessian_that_is_not_positive_definite_and_a_target_above_the_mode) {
  small_problem t(0);
  mode_search s(t);
  bracketer_options options{1e-3};
  bracketer_result result;
  double target = s.lp_mode - bracket_log_density_drop;
  struct bad_case {
    double e0, e1;
  };
  double nan = std::numeric_limits<double>::quiet_NaN();
  for (bad_case c : {bad_case{-1.0, 2.0}, bad_case{0.0, 2.0}, bad_case{1.0, -3.0}, bad_case{nan, 1.0},
                     bad_case{1.0, std::numeric_limits<double>::infinity()}}) {
    double e[2] = {c.e0, c.e1};
    try {
      bracketer(options).bracket_posterior(result, t.problem, s.mode, s.lp_mode, s.v,
                                           n_array_view<double const, 1>(e, 2), target);
      ADD_FAILURE() << c.e0 << " " << c.e1;
    } catch (std::runtime_error const& error) {
      EXPECT_STREQ(error.what(), "posterior Hessian is not positive definite at the mode");
    }
  }
  for (double bad_target : {s.lp_mode, s.lp_mode + 1.0, nan}) {
    try {
      bracketer(options).bracket_posterior(result, t.problem, s.mode, s.lp_mode, s.v, s.eigenvalues, bad_target);
      ADD_FAILURE() << bad_target;
    } catch (std::runtime_error const& error) {
      EXPECT_STREQ(error.what(), "bracket target must lie below the log density at the mode");
    }
  }
}

} // namespace
} // namespace telka::gprpx
