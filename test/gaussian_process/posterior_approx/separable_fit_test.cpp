#include "gaussian_process/posterior_approx/separable_fit.hpp"

#include <cmath>
#include <memory_resource>

#include <gtest/gtest.h>

#include "gaussian_process/posterior_approx/bracketer.hpp"
#include "small_problem.hpp"

namespace telka::gprpx {
namespace {

using testing::mode_search;
using testing::small_problem;

// The separable fit of the small problem: bracket, transformer, and 75
// samples per axis.
struct separable_setup {
  small_problem t;
  mode_search s;
  bracketer_result bracket;
  monotonic_transformer transformer;
  std::pmr::monotonic_buffer_resource buffer;
  memmg::managed_ptr<gprcv::covariance_function_workspace> covariance{&buffer};
  gprpt::value_workspace ws;
  n_array<double, 1> nodes = n_array<double, 1>(75L);
  n_array<double, 2> samples = n_array<double, 2>(75, 2);

  explicit separable_setup(long p) : t(p), s(t) {
    bracketer_options options{1e-3};
    bracketer(options).bracket_posterior(bracket, t.problem, s.mode, s.lp_mode, s.v, s.eigenvalues,
                                         s.lp_mode - bracket_log_density_drop);
    transformer = monotonic_transformer(s.mode, s.v, bracket.ends);
    gprpt::setup_value_workspace(ws, covariance, &buffer, t.problem);
    fit_separable_posterior_approximation(samples, nodes, ws, transformer, t.problem, s.lp_mode);
  }

  // exp(lp(u) - lp_mode) at the unit-square point w.
  double density(double w0, double w1) const {
    double w[2] = {w0, w1}, u[2];
    transformer.to_canonical_point(n_array_view<double, 1>(u, 2), n_array_view<double const, 1>(w, 2));
    return std::exp(t.log_posterior(u[0], u[1]) - s.lp_mode);
  }
};

class separable_fit_test : public ::testing::TestWithParam<long> {};

// The samples are the density on the two axes through the mode, exactly 1 at
// the centre node; the separable factor reproduces the density everywhere
// on the axes (between the nodes too), and at the bracket ends it is the
// 1e-4 the bracket was cut at.
TEST_P(separable_fit_test, reproduces_the_density_on_the_axes) {
  separable_setup f(GetParam());
  EXPECT_EQ(f.nodes[37], 0.0);
  EXPECT_EQ(f.samples(37, 0), 1.0);
  EXPECT_EQ(f.samples(37, 1), 1.0);
  for (long b = 0; b < 2; ++b) {
    for (long i = 0; i < 75; ++i) {
      double c = f.nodes[i];
      double w = 0.5 * c + 0.5;
      double expected = b == 0 ? f.density(w, 0.5) : f.density(0.5, w);
      EXPECT_NEAR(f.samples(i, b), expected, 1e-12 * expected + 1e-300) << b << " " << i;
    }
    EXPECT_NEAR(f.samples(0, b), 1e-4, 2e-6);
    EXPECT_NEAR(f.samples(74, b), 1e-4, 2e-6);
    for (long k = 0; k <= 400; ++k) {
      double a = k / 400.0;
      double w[2] = {0.5, 0.5};
      w[b] = a;
      double s = compute_separable_factor(f.nodes.cview(), f.samples.cview(), n_array_view<double const, 1>(w, 2));
      // The axis map has a kink in its second derivative at the centre, so
      // the interpolant converges there only algebraically.
      EXPECT_NEAR(s, f.density(w[0], w[1]), 1e-5) << b << " " << a;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(regressors, separable_fit_test, ::testing::Values(0L, 1L));

} // namespace
} // namespace telka::gprpx
