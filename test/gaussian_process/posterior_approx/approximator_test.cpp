#include "gaussian_process/posterior_approx/approximator.hpp"

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "gaussian_process/posterior_approx/marginal.hpp"
#include "gaussian_process/posterior_approx/monotonic_transformer.hpp"
#include "gaussian_process/posterior_approx/separable_fit.hpp"
#include "numeric/polynomial/chebyshev.hpp"
#include "sparse_grid/interpolation.hpp"
#include "sparse_grid/quadrature_weights.hpp"
#include "small_problem.hpp"

namespace telka::gprpx {
namespace {

using testing::mode_search;
using testing::small_problem;

// The whole approximation of the small problem with the settings of the
// Bayesian fit (bisection tolerance 1e-3, 75 separable nodes).
struct approximation {
  small_problem t;
  mode_search s;
  scoped_allocator scope = make_scoped_allocator();
  approximator_options options;
  reference_evaluation reference;
  sgdi::grid grid;
  posterior_evaluation_auxiliaries_list list;
  posterior_approximation_result result;

  approximation(long p, double tolerance) : t(p), s(t) {
    options.bracketer.tolerance = 1e-3;
    options.separable_node_count = 75;
    options.interpolator.tolerance = tolerance;
    setup_reference_evaluation(reference, scope, p);
    fill_reference_evaluation(reference, s.result, t.problem);
    result.grid = &grid;
    result.auxiliaries = &list;
    setup_posterior_approximation_result(result, scope, options);
  }

  void run() {
    approximator(options).approximate_posterior(result, t.problem, s.mode, reference, s.v, s.eigenvalues);
  }
};

// The numpy references (lp from numpy's own F): the mode (scipy's
// Nelder-Mead), and over the rectangle that the approximation covers (the
// bracket ends below, about the mode and eigenvectors of this computation):
// ln of the integral of exp(lp) (a trapezoid rule of step 0.02 in eigen
// coordinates) and the marginal densities of ln l and ln eta at a few
// coordinates (chords of 2001 trapezoid points, divided by the integral).
// The posterior has a heavy tail towards small eta, so the rectangle holds
// visibly less than the whole plane.
struct numpy_reference {
  long p;
  double mode0, mode1;
  bracket ends;
  double log_integral;
  double u0[5], m0[5];
  double u1[5], m1[5];
};

// Names the case by its fields: the record's padding bytes would otherwise
// go into the test's name.
void PrintTo(numpy_reference const& c, std::ostream* out) { *out << "p=" << c.p; }

class approximator_test : public ::testing::TestWithParam<numpy_reference> {};

// The mode's own reference values, the centre's ratio 1, the records in
// grid order after the rearrangement (each ratio that of its grid point),
// the integral of the approximation (sparse-grid weights times the
// separable factor, ratio and Jacobian) against numpy, and both marginals
// against numpy's.
TEST_P(approximator_test, integrates_to_the_dense_grid_normalising_constant) {
  auto const& ref = GetParam();
  approximation a(ref.p, 1e-3);
  EXPECT_NEAR(a.s.mode[0], ref.mode0, 1e-3);
  EXPECT_NEAR(a.s.mode[1], ref.mode1, 1e-3);
  a.run();
  for (long k = 0; k < 4; ++k) EXPECT_NEAR(a.result.bracketer.ends[k], ref.ends[k], 1e-6) << k;
  long g = a.grid.num_points();
  ASSERT_GT(g, 1);
  EXPECT_EQ(a.grid.range_extent(), 2 * ref.p + 2);
  EXPECT_NEAR(a.list.front().ratios[0], 1.0, 1e-9);

  rearrange_posterior_evaluation_auxiliaries(a.list, a.grid);
  n_array<double, 2> points(2, g);
  sgdb::fill_point_matrix(points.view(), a.grid);
  n_array<double, 1> ratios(g);
  long k = 0;
  for (auto const& record : a.list) {
    for (long j = 0; j < record.ratios.size(); ++j) ratios[k++] = record.ratios[j];
  }
  ASSERT_EQ(k, g);
  monotonic_transformer tr(a.s.mode, a.s.v, a.result.bracketer.ends);
  for (long i = 0; i < g; i += 7) {
    double u[2];
    tr.to_canonical_point(n_array_view<double, 1>(u, 2), points.cview().column(i));
    double density = std::exp(a.t.log_posterior(u[0], u[1]) - a.s.lp_mode);
    double s = compute_separable_factor(a.result.nodes, a.result.samples, points.cview().column(i));
    EXPECT_NEAR(ratios[i], density / s, 1e-10 * density / s) << i;
  }

  // The integral over u: sum of w_i J_i ratio_i with the weights of the
  // interpolant times the separable factor over the unit square.
  n_array<double, 1> weights(g);
  sgdq::compute_quadrature_weights_with_multipliers(weights.view(), a.grid, a.result.samples);
  double integral = 0;
  for (long i = 0; i < g; ++i) integral += weights[i] * ratios[i] * tr.compute_derivative1(points.cview().column(i));
  EXPECT_NEAR(std::log(integral) + a.s.lp_mode, ref.log_integral, 1e-3);

  // The marginals, over the density at offsets from the mode.
  double zero[2] = {0.0, 0.0};
  monotonic_transformer t0(n_array_view<double const, 1>(zero, 2), a.s.v, a.result.bracketer.ends);
  auto density = [&](n_array_view<double, 1> out, n_array_view<double, 2> offsets) {
    for (long j = 0; j < offsets.columns(); ++j) {
      auto w = offsets.column(j);
      t0.from_canonical_point(w, w);
      out[j] = sgdi::interpolate(a.grid, w, 0) * compute_separable_factor(a.result.nodes, a.result.samples, w);
    }
  };
  n_array<double, 1> pdf_nodes(100L), cdf_nodes(101L);
  nump::compute_chebyshev_nodes(pdf_nodes.view());
  nump::compute_chebyshev_nodes(cdf_nodes.view());
  for (long axis = 0; axis < 2; ++axis) {
    SCOPED_TRACE(axis);
    marginal m;
    setup_marginal(m, a.scope, pdf_nodes.cview(), cdf_nodes.cview());
    marginalize(m, density, a.s.v, a.result.bracketer.ends, axis);
    EXPECT_EQ(m.pdf[0], 0.0);
    EXPECT_EQ(m.pdf[99], 0.0);
    EXPECT_EQ(m.cdf[0], 0.0);
    EXPECT_DOUBLE_EQ(m.cdf[100], 1.0);
    double half = (m.hi - m.lo) / 2;
    double const* u = axis == 0 ? ref.u0 : ref.u1;
    double const* expected = axis == 0 ? ref.m0 : ref.m1;
    for (long i = 0; i < 5; ++i) {
      double x = u[i] - a.s.mode[axis];
      EXPECT_NEAR(compute_pdf(m, x) / half, expected[i], 1e-2) << u[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(regressors, approximator_test,
                         ::testing::Values(numpy_reference{0,
                                                           0.49680474,
                                                           -3.39859567,
                                                           {-3.9037398834239374, 8.1912122317591134,
                                                            -1.4355607254117682, 1.4139035592956424},
                                                           1.9368980521910797,
                                                           {-1.02019527, -0.09719527, 0.59580473, 1.28780473, 2.21180473},
                                                           {1.98548e-05, 0.345129, 1.22224, 0.0449211, 0.000291469},
                                                           {-10.4705957, -7.9935957, -6.1355957, -4.2785957, -1.8015957},
                                                           {0.000163087, 0.00335436, 0.0348067, 0.264848, 0.0813332}},
                                           numpy_reference{1,
                                                           0.55617527,
                                                           -3.78592953,
                                                           {-4.5154537255352771, 14.761803118125393,
                                                            -1.4706398323962142, 1.5368916414345075},
                                                           2.8658481293897635,
                                                           {-1.09382472, 0.14117528, 1.06817528, 1.99517528, 3.23017528},
                                                           {2.81913e-05, 0.534241, 0.359557, 0.0119995, 0.000460911},
                                                           {-16.6469296, -12.7449296, -9.8189296, -6.8919296, -2.9899296},
                                                           {9.93823e-05, 0.000908626, 0.00586815, 0.0474659, 0.258127}}));

// A tolerance at or below 0, or not finite, is refused before any
// evaluation: it would refine the grid to its level limits. So is a
// separable fit without nodes.
TEST(approximator, refuses_a_tolerance_that_is_not_finite_and_positive) {
  for (double tolerance : {0.0, -1e-3, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    approximation a(0, tolerance);
    try {
      a.run();
      ADD_FAILURE() << tolerance;
    } catch (std::invalid_argument const& e) {
      EXPECT_STREQ(e.what(), "interpolation tolerance must be finite and positive");
    }
    EXPECT_EQ(a.grid.num_points(), 0);
    EXPECT_TRUE(a.list.empty());
  }
  approximation a(0, 1e-3);
  a.options.separable_node_count = 0;
  EXPECT_THROW(a.run(), std::invalid_argument);
}

} // namespace
} // namespace telka::gprpx
