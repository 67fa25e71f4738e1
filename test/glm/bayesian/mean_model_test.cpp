#include "glm/bayesian/mean_model.hpp"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace telka::glblm2 {
namespace {

// The request engine's settings, or tighter ones for the comparison with an
// accurate integration.
mean_model_options make_options(double solver_tolerance = 1e-6, double integrator_tolerance = 1e-6) {
  mean_model_options options;
  options.integrator.solver = {solver_tolerance, 10000};
  options.integrator.reserved_tolerance = 1e-10;
  options.integrator.reserved_max_iterations = 10000;
  options.integrator.reserved_ratio = 0.1;
  options.integrator.integrator.tolerance = integrator_tolerance;
  return options;
}

struct fitted {
  std::vector<double> mean;
  std::vector<double> covariance;  // p x p, lower triangle
  double noise_variance = 0;
};

// x is p x n (one column per sample).
fitted fit(n_array_view<double const, 2> x, n_array_view<double const, 1> y,
           mean_model_options const& options = make_options()) {
  mean_model_descriptor descriptor(options);
  auto scope = make_scoped_allocator();
  fit_problem_descriptor problem;
  compute_fit_problem_descriptor(problem, scope, x, y);
  mean_model model;
  long p = x.rows();
  setup_mean_model(model, scope, p);
  descriptor.fit(model, problem);
  fitted r{std::vector<double>(p), std::vector<double>(p * p, 0.0), model.noise_variance};
  for (long i = 0; i < p; ++i) {
    r.mean[i] = model.posterior_mean(i);
    for (long j = i; j < p; ++j) r.covariance[j + i * p] = model.covariance_matrix(j, i);
  }
  return r;
}

TEST(mean_model, agrees_with_an_independent_integration_over_lambda) {
  // scipy: quad over t in [0, 52 ln 2] of exp(L(lambda(t))) times the
  // moments given lambda, lambda(t) from brentq on r(lambda) = 1 - exp(-t).
  std::vector<std::vector<double>> rows{{0.09, 1.09},  {-1.95, -1.39}, {-2.3, 2.41}, {1.73, 2.2},
                                        {0.79, 0.98},  {-1.18, 1.92},  {-1.12, -0.66}, {-0.38, -0.79},
                                        {0.86, -0.23}, {-0.07, -0.21}, {1.35, -0.61}, {-0.17, 0.42}};
  std::vector<double> targets{-1.46, -1.16, -2.72, 0.98, 0.24, -2.31, 0.3, -0.04, 0.82, 0.16, 1.35, -0.67};
  n_array<double, 2> x(2, 12);
  n_array<double, 1> y(12);
  for (long s = 0; s < 12; ++s) {
    x(0, s) = rows[s][0];
    x(1, s) = rows[s][1];
    y(s) = targets[s];
  }
  // The error follows the solver's tolerance: about 6 times it here.
  auto r = fit(x, y, make_options(1e-10, 1e-10));
  EXPECT_NEAR(r.mean[0], 0.8004851070668162, 1e-8);
  EXPECT_NEAR(r.mean[1], -0.4648317225989996, 1e-8);
  EXPECT_NEAR(r.covariance[0], 0.01929679897870111, 1e-8);
  EXPECT_NEAR(r.covariance[1], -0.0005196592083385975, 1e-8);
  EXPECT_NEAR(r.covariance[3], 0.016358754981285927, 1e-8);
  EXPECT_NEAR(r.noise_variance, 0.33560288056279036, 1e-8);

  // The request engine's settings.
  auto e = fit(x, y);
  EXPECT_NEAR(e.mean[0], 0.8004851070668162, 1e-4);
  EXPECT_NEAR(e.mean[1], -0.4648317225989996, 1e-4);
  EXPECT_NEAR(e.covariance[0] / 0.01929679897870111, 1.0, 1e-4);
  EXPECT_NEAR(e.covariance[3] / 0.016358754981285927, 1.0, 1e-4);
  EXPECT_NEAR(e.noise_variance / 0.33560288056279036, 1.0, 1e-4);
}

TEST(mean_model, many_features_and_samples_give_finite_moments) {
  // exp(L) alone underflows to zero at every node here.
  long p = 300, n = 4000;
  std::mt19937_64 rng(9);
  std::normal_distribution<double> normal;
  n_array<double, 2> x(p, n);
  n_array<double, 1> y(n);
  std::vector<double> w(p);
  for (auto& v : w) v = normal(rng) / std::sqrt(static_cast<double>(p));
  for (long s = 0; s < n; ++s) {
    double u = 0.0;
    for (long i = 0; i < p; ++i) {
      x(i, s) = normal(rng);
      u += x(i, s) * w[i];
    }
    y(s) = u + 0.5 * normal(rng);
  }
  auto r = fit(x, y);
  ASSERT_TRUE(std::isfinite(r.noise_variance));
  EXPECT_NEAR(r.noise_variance, 0.25, 0.03);
  double worst = 0.0;
  for (long i = 0; i < p; ++i) {
    ASSERT_TRUE(std::isfinite(r.mean[i]));
    worst = std::fmax(worst, std::fabs(r.mean[i] - w[i]));
    for (long j = i; j < p; ++j) ASSERT_TRUE(std::isfinite(r.covariance[j + i * p]));
    EXPECT_GT(r.covariance[i + i * p], 0.0);
  }
  EXPECT_LT(worst, 0.05);
}

TEST(mean_model, dependent_features_are_refused_as_such) {
  // A duplicated feature, and a feature that is zero on every sample.
  for (bool duplicated : {true, false}) {
    n_array<double, 2> x(3, 10);
    n_array<double, 1> y(10);
    for (long s = 0; s < 10; ++s) {
      x(0, s) = std::sin(1.0 + s);
      x(1, s) = std::cos(2.0 * s);
      x(2, s) = duplicated ? x(0, s) : 0.0;
      y(s) = 0.3 * s - 1.0;
    }
    EXPECT_THROW(fit(x, y), dependent_features_error) << duplicated;
  }
}

} // namespace
} // namespace telka::glblm2
