/*
 * Checks the steps of a Bayesian regression one by one, with features in the rows of X and samples
 * in its columns. compute_fit_problem_descriptor reduces X and y to s, u, z, yy and n, and the
 * later steps work from these alone. The moment integrand gives its values at one lambda as a flat
 * vector: the means, the noise variance, then the upper triangle of second moments row by row.
 * Unpacking reads the same order and rotates the result back to the features.
 */
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "glm/bayesian/fit_problem_descriptor.hpp"
#include "glm/bayesian/lambda_posterior.hpp"
#include "glm/bayesian/parameter_moment_integrand.hpp"
#include "glm/bayesian/recovery_rate_objective.hpp"
#include "testing/array_builders.hpp"
#include "testing/finite_difference.hpp"

namespace telka::glblm2 {
namespace {

using testkit::vector_of;

n_array<double, 2> random_matrix(long rows, long columns, unsigned seed) {
  std::mt19937 engine(seed);
  // The standard fixes the engine's sequence but not the algorithm of normal_distribution, so the
  // draws can differ between standard libraries and the tests shouldn't depend on particular
  // values.
  std::normal_distribution<double> normal;
  n_array<double, 2> a(rows, columns);
  for (long k = 0; k < a.size(); ++k) a.data()[k] = normal(engine);
  return a;
}

// One feature, s = 2, z = 4, yy = 5, n = 4, lambda = 2.
TEST(bayesian_regression_pieces, lambda_posterior_and_moments_of_one_feature) {
  auto s = vector_of({2.0});
  auto z = vector_of({4.0});
  glbml::lambda_posterior_problem_descriptor problem{4, s.cview(), z.cview(), 5.0};
  glbml::lambda_posterior_computation_result r;
  glbml::compute_lambda_posterior(r, problem, 2.0, 0.5);
  // f = 1 - 16/5/4 = 0.2, g = 1 - 16/5/8 = 0.6.
  EXPECT_NEAR(r.log_det, std::log(2.0) - 0.5 * std::log(8.0), 1e-15);
  // The ratio is g / f = 0.6 / 0.2 = 3. It enters the log posterior below with the factor -n / 2 =
  // -2.
  EXPECT_NEAR(r.log_residual_ratio, std::log(3.0), 1e-15);
  EXPECT_NEAR(r.log_posterior, std::log(2.0) - 0.5 * std::log(8.0) - 2.0 * std::log(3.0), 1e-15);
  // The last argument, 0.5, divides the density, so its logarithm is subtracted.
  EXPECT_NEAR(r.log_posterior_per_rate, r.log_posterior - std::log(0.5), 1e-15);

  n_array<double, 2> u{shape<2>{1, 1}, 1.0};
  parameter_moment_problem_descriptor moments_problem{s.cview(), z.cview(), u.cview(), 5.0, 4};
  parameter_moment_integrand integrand(moments_problem);
  // One mean, one noise variance and one second moment; p features give p + 1 + p (p + 1) / 2
  // values.
  ASSERT_EQ(integrand.cardinality(), 3);
  n_array<double, 1> out(3);
  integrand(out, 2.0);
  // The mean is z / (s^2 + lambda^2) = 4 / 8 = 0.5, and the noise variance is (yy - z * 0.5) / (n
  // - 2) = (5 - 2) / 2 = 1.5.
  EXPECT_DOUBLE_EQ(out(0), 0.5);
  EXPECT_DOUBLE_EQ(out(1), 1.5);
  EXPECT_DOUBLE_EQ(out(2), 0.25 + 1.5 / 8.0);
}

TEST(bayesian_regression_pieces, moments_are_those_of_the_ridge_posterior) {
  // Given lambda, v ~ N(diag(1/(s^2 + q)) z, sigma2 diag(1/(s^2 + q))): the
  // packed second moments are m_i m_k + sigma2 / (s_i^2 + q) [i = k].
  auto s = vector_of({3.0, 1.5, 0.5});
  auto z = vector_of({2.0, -1.0, 0.25});
  // A zero U doesn't disturb the expected values: the moments stay in the rotated basis until they
  // are unpacked.
  n_array<double, 2> u{shape<2>{3, 3}, 0.0};
  parameter_moment_problem_descriptor problem{s.cview(), z.cview(), u.cview(), 9.0, 10};
  parameter_moment_integrand integrand(problem);
  ASSERT_EQ(integrand.cardinality(), 10);
  n_array<double, 1> out(10);
  double lambda = 0.7, q = lambda * lambda;
  integrand(out, lambda);
  double m[3], explained = 0.0;
  for (int i = 0; i < 3; ++i) {
    m[i] = z(i) / (s(i) * s(i) + q);
    explained += z(i) * m[i];
    EXPECT_NEAR(out(i), m[i], 1e-15);
  }
  // The divisor is n - 2 = 8.
  double sigma2 = (9.0 - explained) / 8.0;
  EXPECT_NEAR(out(3), sigma2, 1e-15);
  // The second moments start after the three means and the noise variance.
  long k = 4;
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j, ++k)
      EXPECT_NEAR(out(k), m[i] * m[j] + (i == j ? sigma2 / (s(i) * s(i) + q) : 0.0), 1e-15) << i << j;
}

TEST(bayesian_regression_pieces, unpacking_rotates_mean_and_covariance_back) {
  // U: the left singular vectors of a random matrix.
  auto x = random_matrix(3, 8, 5);
  // The targets don't affect the expected values, which use only U from the descriptor and the
  // moments made up below.
  auto y = vector_of({1, 2, 0, -1, 0.5, 3, -2, 1});
  auto scope = make_scoped_allocator();
  fit_problem_descriptor d;
  compute_fit_problem_descriptor(d, scope, x, y);
  parameter_moment_problem_descriptor problem{d.s, d.z, d.u, d.yy, d.n};
  parameter_moment_integrand integrand(problem);
  // Averaged moments: m, sigma2 and a packed M = m m^T + C with C positive.
  std::vector<double> mv{0.3, -1.2, 2.0};
  double c[3][3] = {{2.0, 0.5, -0.3}, {0.5, 1.0, 0.2}, {-0.3, 0.2, 0.7}};
  n_array<double, 1> moments(10);
  for (int i = 0; i < 3; ++i) moments(i) = mv[i];
  moments(3) = 0.9;
  long k = 4;
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) moments(k++) = mv[i] * mv[j] + c[j][i];
  n_array<double, 1> mean(3);
  n_array<double, 2, linb::symmetric_structure> covariance(3, 3);
  parameter_moment_integrand_result result{mean.view(), 0.0, covariance.view()};
  // The packed values are second moments about zero, so unpacking has to take m m^T off before
  // rotating: the mean becomes U m and the covariance U C U^T.
  integrand.compute_unpack_result(result, moments);
  EXPECT_EQ(result.noise_variance, 0.9);
  for (int i = 0; i < 3; ++i) {
    double expected = 0.0;
    for (int j = 0; j < 3; ++j) expected += d.u(i, j) * mv[j];
    EXPECT_NEAR(mean(i), expected, 1e-14);
    // The covariance is symmetric, so its lower triangle is enough.
    for (int j = 0; j <= i; ++j) {
      double e = 0.0;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) e += d.u(i, a) * c[a][b] * d.u(j, b);
      EXPECT_NEAR(covariance(i, j), e, 1e-13) << i << j;
    }
  }
}

TEST(bayesian_regression_pieces, problem_descriptor_holds_the_decomposition) {
  long p = 4, n = 9;
  auto x = random_matrix(p, n, 11);
  auto y = random_matrix(n, 1, 12);
  // The one-column matrix is viewed as a vector of n consecutive values; y has to outlive the
  // view.
  n_array_view<double const, 1> yv(y.data(), n);
  auto scope = make_scoped_allocator();
  fit_problem_descriptor d;
  compute_fit_problem_descriptor(d, scope, x, yv);
  EXPECT_EQ(d.n, n);
  for (long j = 1; j < p; ++j) EXPECT_LE(d.s(j), d.s(j - 1));
  // U diag(s^2) U^T = X X^T, z = U^T X y, yy = y^T y.
  double yy = 0.0;
  for (long t = 0; t < n; ++t) yy += yv(t) * yv(t);
  EXPECT_NEAR(d.yy, yy, 1e-13);
  // Singular vectors are unique only up to sign, so U isn't compared with fixed numbers. A flipped
  // column cancels in the rebuilt product and flips z along with it.
  for (long i = 0; i < p; ++i) {
    for (long k = 0; k < p; ++k) {
      double gram = 0.0, rebuilt = 0.0;
      for (long t = 0; t < n; ++t) gram += x(i, t) * x(k, t);
      for (long j = 0; j < p; ++j) rebuilt += d.u(i, j) * d.s(j) * d.s(j) * d.u(k, j);
      EXPECT_NEAR(rebuilt, gram, 1e-12);
    }
    double zi = 0.0;
    for (long k = 0; k < p; ++k) {
      double xyk = 0.0;
      for (long t = 0; t < n; ++t) xyk += x(k, t) * yv(t);
      zi += d.u(k, i) * xyk;
    }
    EXPECT_NEAR(d.z(i), zi, 1e-12);
  }
}

TEST(bayesian_regression_pieces, dependent_features_get_a_zero_singular_value) {
  auto x = random_matrix(3, 7, 21);
  for (long t = 0; t < 7; ++t) x(2, t) = x(0, t);  // a duplicated feature
  auto y = random_matrix(7, 1, 22);
  auto scope = make_scoped_allocator();
  fit_problem_descriptor d;
  compute_fit_problem_descriptor(d, scope, x, n_array_view<double const, 1>(y.data(), 7));
  EXPECT_GT(d.s(1), 0.0);
  // Rounding alone could leave a tiny positive value here; the test demands an exact zero for the
  // dependent direction.
  EXPECT_EQ(d.s(2), 0.0);
  double value = 0.0, d1 = 0.0, d2 = 0.0;
  recovery_rate_objective rate(d.s);
  // With a zero in s the value still exists, but compute_derivatives returns false, so callers
  // have to check its result.
  EXPECT_TRUE(rate.compute_value(1.0, value));
  EXPECT_FALSE(rate.compute_derivatives(1.0, d1, d2));
}

TEST(bayesian_regression_pieces, non_finite_features_are_refused) {
  auto x = random_matrix(2, 5, 31);
  // A single NaN is enough to make the decomposition throw instead of returning a descriptor full
  // of NaNs.
  x(1, 3) = std::nan("");
  auto y = random_matrix(5, 1, 32);
  auto scope = make_scoped_allocator();
  fit_problem_descriptor d;
  EXPECT_THROW(compute_fit_problem_descriptor(d, scope, x, n_array_view<double const, 1>(y.data(), 5)),
               decomposition_error);
}

TEST(bayesian_regression_pieces, recovery_rate_and_its_derivatives) {
  auto s = vector_of({4.0, 1.0, 0.3});
  recovery_rate_objective rate(s.cview());
  // The two lambdas turn the output parameters into return values, the form central_difference
  // takes, and check success at each shifted point too.
  auto value = [&](double lambda) {
    double v = 0.0;
    EXPECT_TRUE(rate.compute_value(lambda, v));
    return v;
  };
  auto first = [&](double lambda) {
    double d1 = 0.0, d2 = 0.0;
    EXPECT_TRUE(rate.compute_derivatives(lambda, d1, d2));
    return d1;
  };
  // At lambda = 0 each term is s^2 / s^2 = 1, so their mean is 1.
  EXPECT_DOUBLE_EQ(value(0.0), 1.0);
  for (double lambda : {0.05, 0.5, 1.0, 3.0, 20.0}) {
    double expected = 0.0;
    for (long j = 0; j < 3; ++j) expected += s(j) * s(j) / (s(j) * s(j) + lambda * lambda) / 3.0;
    EXPECT_NEAR(value(lambda), expected, 1e-15);
    double d1 = 0.0, d2 = 0.0;
    ASSERT_TRUE(rate.compute_derivatives(lambda, d1, d2));
    // The first derivative is tested against differences of the value, the second against
    // differences of the first, so an error in d1 can make both checks fail. The tolerance is
    // absolute for derivatives below 1 and relative above.
    EXPECT_NEAR(d1, testkit::central_difference(value, lambda, 1e-6), 1e-8 * std::fmax(1.0, std::fabs(d1)));
    EXPECT_NEAR(d2, testkit::central_difference(first, lambda, 1e-6), 1e-7 * std::fmax(1.0, std::fabs(d2)));
  }
}

} // namespace
} // namespace telka::glblm2
