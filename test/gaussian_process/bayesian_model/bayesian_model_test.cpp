/*
 * Tests the gathering of kept grid points into contiguous columns and the whole fit of the
 * hyperparameter mixture. The fit tests set up a model, write a start in log coordinates into its
 * mode and call fit, which replaces that start by the mode it finds. They then inspect the mode,
 * the weighted points and the tables left in the model. Expected values come from a separately
 * built objective and from identities such as weights that sum to one, not from stored numbers.
 */
#include "gaussian_process/bayesian_model/bayesian_model.hpp"

#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "gaussian_process/covariance/power1_covariance_function.hpp"
#include "gaussian_process/marginal_likelihood_objective.hpp"
#include "gaussian_process/support/small_curve.hpp"

namespace telka::gprbm {
namespace {

TEST(fill_prediction_intermediates, copies_the_kept_points_across_records) {
  // Two records of 2 and 3 grid points, n = 2 and p = 1; entry values name
  // the grid point (10 g + position).
  long n = 2;
  gprpx::posterior_evaluation_auxiliaries_list list;
  long g = 0;
  for (long count : {2L, 3L}) {
    gprpx::posterior_evaluation_auxiliaries record;
    // Each record holds one column per grid point. The 3 rows of the packed Cholesky factor are n
    // (n + 1) / 2 for n = 2, and the single row of rt is the same count for p = 1.
    record.ratios.resize(count);
    record.cholesky_factors.resize(3, count);
    record.s_squared.resize(count);
    record.rt_factors.resize(1, count);
    for (long c = 0; c < count; ++c, ++g) {
      record.ratios(c) = 1.0;
      for (long r = 0; r < 3; ++r) record.cholesky_factors(r, c) = 10.0 * g + r;
      record.s_squared(c) = 100.0 + g;
      record.rt_factors(0, c) = 200.0 + g;
    }
    list.push_back(std::move(record));
  }
  // Indices count through the records in order: 0 is column 0 of the first, while 3 and 4 are
  // columns 1 and 2 of the second, since 2 columns come before it. The dropped points 1 and 2 sit
  // on both sides of the record boundary.
  long const kept_indices[] = {0, 3, 4};
  prediction_intermediates intermediates;
  n_array<double, 2> rt;
  fill_prediction_intermediates(intermediates, rt, list, n, 1, n_array_view<long const, 1>(kept_indices, 3));
  EXPECT_EQ(intermediates.cholesky_factors.extents(), (shape<2>{3, 3}));
  EXPECT_EQ(intermediates.alpha.extents(), (shape<2>{2, 3}));
  EXPECT_EQ(intermediates.beta.extents(), (shape<2>{1, 3}));
  EXPECT_EQ(intermediates.whitened.extents(), (shape<3>{2, 1, 3}));
  for (long j = 0; j < 3; ++j) {
    double grid_point = kept_indices[j];
    for (long r = 0; r < 3; ++r) EXPECT_EQ(intermediates.cholesky_factors(r, j), 10.0 * grid_point + r);
    EXPECT_EQ(intermediates.s_squared(j), 100.0 + grid_point);
    EXPECT_EQ(rt(0, j), 200.0 + grid_point);
  }
}

TEST(bayesian_model, fit_of_a_small_problem) {
  gptest::small_curve data;
  long n = data.n;
  auto const& x = data.x;
  auto const& y = data.y;
  gprcv::power1_covariance_function kernel;
  // A null view with 0 rows and n columns states that there are no regressors, p = 0.
  gprsp::problem_descriptor problem{&kernel, y.cview(), x.cview(), n_array_view<double const, 2>(nullptr, 0, n)};
  model_options options;
  options.optimizer = {1e-4, 1e-3, 0.01, true, {0.0, 0.25, 0.75, 0.25, 2.0, 10 * DBL_EPSILON}, DBL_EPSILON};
  options.approximator.bracketer.tolerance = 0.001;
  options.approximator.separable_node_count = 75;
  options.approximator.interpolator.tolerance = 1e-2;
  options.m = 8;
  auto scope = make_scoped_allocator();
  model m;
  setup_model(m, scope, options);
  m.mode(0) = std::log(2.0);
  m.mode(1) = std::log(0.05);
  model_descriptor(options).fit(m, problem);

  // The mode: a stationary point of the log-Jacobian objective, where the
  // Hessian is positive definite with the recorded eigenpairs.
  gprj::marginal_likelihood_objective objective(problem, gprj::log_jacobian::included);
  // The state must be computed before the value that is read from it. The NaN start makes later
  // comparisons fail if no value is written.
  auto value_at = [&](double u0, double u1) {
    n_array<double, 1> u{u0, u1};
    auto state = objective.make_evaluation_state();
    double value = NAN;
    EXPECT_TRUE(objective.compute_evaluation_state(u.cview(), state.get()));
    EXPECT_TRUE(objective.compute_value(u.cview(), state.get(), value));
    return value;
  };
  double h = 1e-4;
  double gradient[2] = {(value_at(m.mode(0) + h, m.mode(1)) - value_at(m.mode(0) - h, m.mode(1))) / (2 * h),
                        (value_at(m.mode(0), m.mode(1) + h) - value_at(m.mode(0), m.mode(1) - h)) / (2 * h)};
  for (long b = 0; b < 2; ++b) {
    // The bound scales with the curvature: a gradient g puts the stationary point about g / H
    // away, which is g / sqrt(H) in units of the width 1 / sqrt(H). With H = 4 the bound is 0.02,
    // an offset of 0.005 against a width of 0.5, thus 0.01 widths.
    EXPECT_NEAR(gradient[b], 0.0, 1e-2 * std::sqrt(m.hessian(b, b)));
    EXPECT_GT(m.eigenvalues(b), 0.0);
  }
  EXPECT_LE(m.eigenvalues(0), m.eigenvalues(1));
  for (long b = 0; b < 2; ++b) {
    // H v = lambda v.
    for (long r = 0; r < 2; ++r) {
      double hv = m.hessian(r, 0) * m.eigenvectors(0, b) + m.hessian(r, 1) * m.eigenvectors(1, b);
      // eigenvalues(1) is the larger one, so the tolerance is relative to the size of the Hessian
      // for both pairs.
      EXPECT_NEAR(hv, m.eigenvalues(b) * m.eigenvectors(r, b), 1e-10 * m.eigenvalues(1));
    }
  }

  long k = m.weights.extent();
  ASSERT_GT(k, 1);
  EXPECT_EQ(m.points.extents(), (shape<2>{2, k}));
  double sum = 0.0, largest = 0.0;
  for (double w : m.weights) {
    sum += w;
    largest = std::max(largest, std::fabs(w));
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // No retained weight may be smaller than 1e-7 of the largest in magnitude; 0.999 leaves slack
  // for rounding at that limit.
  for (double w : m.weights) EXPECT_GE(std::fabs(w), 1e-7 * largest * 0.999);
  // Without regressors: no coefficients and n degrees of freedom.
  EXPECT_EQ(m.intermediates.beta.extents(), (shape<2>{0, k}));
  EXPECT_EQ(m.intermediates.whitened.extents(), (shape<3>{n, 0, k}));
  EXPECT_EQ(m.coefficient_variance_factors.extents(), (shape<2>{0, k}));
  // The retained points lie in the bracket rectangle around the mode.
  for (long j = 0; j < k; ++j) {
    for (long b = 0; b < 2; ++b) {
      // Offset from the mode along eigenvector b; bracket stores a low and a high end per
      // direction, at 2 b and 2 b + 1. With the low end negative and the high end positive, the
      // factor 1 + 1e-12 widens the interval on both sides.
      double t = m.eigenvectors(0, b) * (m.points(0, j) - m.mode(0)) + m.eigenvectors(1, b) * (m.points(1, j) - m.mode(1));
      EXPECT_GE(t, m.bracket[2 * b] * (1 + 1e-12));
      EXPECT_LE(t, m.bracket[2 * b + 1] * (1 + 1e-12));
    }
  }
  // The marginal tables: 2m and 2m + 1 values, zero pdf ends, CDF 0 to 1.
  for (auto const* marginal : {&m.log_length_scale_marginal, &m.log_noise_ratio_marginal}) {
    EXPECT_EQ(marginal->pdf.extent(), 16);
    EXPECT_EQ(marginal->cdf.extent(), 17);
    EXPECT_EQ(marginal->pdf(0), 0.0);
    EXPECT_EQ(marginal->pdf(15), 0.0);
    EXPECT_EQ(marginal->cdf(0), 0.0);
    EXPECT_NEAR(marginal->cdf(16), 1.0, 1e-15);
  }
  // Both node sets run upwards from -1 to 1 and include the ends: with 16 nodes the divisor is 15,
  // so i = 15 gives -cos(pi) = 1.
  for (long i = 0; i < 16; ++i) EXPECT_NEAR(m.pdf_nodes(i), -std::cos(i * M_PI / 15), 1e-15);
  for (long i = 0; i < 17; ++i) EXPECT_NEAR(m.cdf_nodes(i), -std::cos(i * M_PI / 16), 1e-15);
}

TEST(bayesian_model, a_mode_search_stopped_early_restarts_from_the_better_points_found) {
  // Tolerances that stop the search after its first step: the approximation
  // around that point finds points of higher density and the fit restarts
  // from them until none is more than 0.001 higher.
  gptest::small_curve data;
  long n = data.n;
  auto const& x = data.x;
  auto const& y = data.y;
  gprcv::power1_covariance_function kernel;
  gprsp::problem_descriptor problem{&kernel, y.cview(), x.cview(), n_array_view<double const, 2>(nullptr, 0, n)};
  model_options options;
  options.optimizer = {1e10, 1e10, 1e10, true, {0.0, 0.25, 0.75, 0.25, 2.0, 10 * DBL_EPSILON}, DBL_EPSILON};
  options.approximator.bracketer.tolerance = 0.001;
  options.approximator.separable_node_count = 75;
  options.approximator.interpolator.tolerance = 1e-2;
  options.m = 8;
  gprj::marginal_likelihood_objective objective(problem, gprj::log_jacobian::included);
  auto value_at = [&](n_array_view<double const, 1> u) {
    auto state = objective.make_evaluation_state();
    double value = NAN;
    EXPECT_TRUE(objective.compute_evaluation_state(u, state.get()));
    EXPECT_TRUE(objective.compute_value(u, state.get(), value));
    return value;
  };
  for (auto [l, eta] : {std::pair{20.0, 2.0}, std::pair{0.1, 1.0}, std::pair{50.0, 0.001}}) {
    n_array<double, 1> start{std::log(l), std::log(eta)};
    opttr::optimizer_result first;
    // The same search from the same start, run alone, gives the value that the fit has to improve
    // on.
    opttr::optimizer(options.optimizer).minimize(objective, start.cview(), first);
    auto scope = make_scoped_allocator();
    model m;
    setup_model(m, scope, options);
    m.mode(0) = start(0);
    m.mode(1) = start(1);
    model_descriptor(options).fit(m, problem);
    // -lp at the final mode is below its value after the first search.
    EXPECT_LT(value_at(m.mode), first.value - 0.001) << l << ", " << eta;
    double sum = 0.0;
    for (double w : m.weights) sum += w;
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
}

} // namespace
} // namespace telka::gprbm
