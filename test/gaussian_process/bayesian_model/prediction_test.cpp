/*
 * Tests the predictive mixture over hyperparameter points against a slow dense computation.
 * mixture_case draws the data, takes the factors of three points from the value workspace and lets
 * compute_prediction_intermediates_partial derive alpha, beta and the whitened regressors from
 * them, which must happen before a prediction is asked for. dense_prediction then rebuilds the
 * mean and variance of one point with explicit inverses and its own kernel formula, and the tests
 * compare the two. The middle point keeps its NaN columns, which shows that it is skipped.
 */
#include "gaussian_process/bayesian_model/prediction.hpp"

#include <cmath>
#include <limits>
#include <memory_resource>
#include <random>

#include <gtest/gtest.h>

#include "gaussian_process/covariance/power1_covariance_function.hpp"
#include "gaussian_process/covariance/rbf_covariance_function.hpp"
#include "gaussian_process/value_workspace.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::gprbm {
namespace {

using testkit::dense;

double const nan = std::numeric_limits<double>::quiet_NaN();

// Training data in two features with or without the regressors (1, x0), and
// three hyperparameter points of which the middle one has weight 0.
struct mixture_case {
  // Not owned: the kernel must outlive the case.
  gprcv::covariance_function const* kernel;
  bool rbf;
  long p;
  long n = 9;
  long d = 2;
  long m = 4;
  // The extents repeat n, d and m from above, so a change of those needs the same change here.
  n_array<double, 2> x{shape<2>{2, 9}};
  n_array<double, 1> y{shape<1>{9}};
  n_array<double, 2> h;
  n_array<double, 2> xs{shape<2>{2, 4}};
  n_array<double, 2> hs;
  n_array<double, 2> points = n_array<double, 2>({2, 3});
  n_array<double, 1> weights{0.25, 0.0, 0.75};
  prediction_intermediates intermediates;
  n_array<double, 2> rt;

  mixture_case(gprcv::covariance_function const* k, bool is_rbf, long regressors) : kernel(k), rbf(is_rbf), p(regressors) {
    // The seed depends on p alone, so both kernels see the same data for a given p.
    std::mt19937_64 rng(17 + p);
    std::uniform_real_distribution<double> u(0.0, 3.0);
    for (long i = 0; i < n; ++i) {
      x(0, i) = u(rng);
      x(1, i) = u(rng);
      y(i) = std::sin(x(0, i)) + 0.5 * x(1, i) + 0.1 * u(rng);
    }
    for (long i = 0; i < m; ++i) {
      xs(0, i) = u(rng);
      xs(1, i) = u(rng);
    }
    h.resize(p, n);
    hs.resize(p, m);
    for (long r = 0; r < p; ++r) {
      for (long i = 0; i < n; ++i) h(r, i) = r == 0 ? 1.0 : x(0, i);
      for (long i = 0; i < m; ++i) hs(r, i) = r == 0 ? 1.0 : xs(0, i);
    }
    double const u_points[3][2] = {{std::log(0.8), std::log(0.05)}, {std::log(2.0), std::log(0.5)},
                                   {std::log(1.5), std::log(0.2)}};
    for (long k = 0; k < 3; ++k) {
      points(0, k) = u_points[k][0];
      points(1, k) = u_points[k][1];
    }
    // The factors of each point from the marginal-posterior workspace; the
    // columns that the partial computation fills start as NaN.
    intermediates.cholesky_factors.resize(lint::packed_size(n), 3);
    intermediates.s_squared.resize(3);
    intermediates.beta = n_array<double, 2>({p, 3}, nan);
    intermediates.alpha = n_array<double, 2>({n, 3}, nan);
    intermediates.whitened = n_array<double, 3>({n, p, 3}, nan);
    rt.resize(lint::packed_size(p), 3);
    gprsp::problem_descriptor problem = this->problem();
    for (long k = 0; k < 3; ++k) {
      // The workspace is set up on this buffer and ends with the iteration, hence the copies into
      // column k below.
      std::pmr::monotonic_buffer_resource buffer;
      memmg::managed_ptr<gprcv::covariance_function_workspace> covariance;
      gprpt::value_workspace ws;
      gprpt::setup_value_workspace(ws, &buffer, n, p);
      kernel->make_workspace(covariance, problem.x);
      // The covariance workspace must be attached before the factors are computed.
      ws.covariance_workspace = covariance.get();
      // points holds logarithms, while the workspace takes the length scale and the noise ratio
      // themselves.
      EXPECT_TRUE(gprpt::compute_value_workspace(ws, problem, std::exp(points(0, k)), std::exp(points(1, k))));
      std::copy(ws.l.data(), ws.l.data() + ws.l.size(), intermediates.cholesky_factors.view().column(k).data());
      std::copy(ws.rt.data(), ws.rt.data() + ws.rt.size(), rt.view().column(k).data());
      intermediates.s_squared(k) = ws.s_squared;
    }
    compute_prediction_intermediates_partial(intermediates, problem.h, y, rt, weights);
  }

  gprsp::problem_descriptor problem() const {
    // The views refer to the members of this case, so the descriptor must not outlive it.
    return {kernel, y.cview(), x.cview(), p > 0 ? h.cview() : n_array_view<double const, 2>(nullptr, 0, n)};
  }
  n_array_view<double const, 2> new_regressors() const {
    return p > 0 ? hs.cview() : n_array_view<double const, 2>(nullptr, 0, m);
  }

  // The kernel written out for two points.
  double correlation(n_array<double, 2> const& a, long i, n_array<double, 2> const& b, long j, double l) const {
    double s = 0.0;
    for (long c = 0; c < d; ++c) s += (a(c, i) - b(c, j)) * (a(c, i) - b(c, j));
    // For two points at distance 1 and l = 2 the first form gives exp(-0.125), about 0.88, and the
    // second exp(-0.5), about 0.61.
    return rbf ? std::exp(-0.5 * s / (l * l)) : std::exp(-std::sqrt(s) / l);
  }
};

// The prediction at one hyperparameter point from the dense formulas:
// G = K_eta^-1, A = H G H^T, beta = A^-1 H G y, alpha = G (y - H^T beta),
// mean = Kx^T alpha + Hs^T beta, and for new point i the variance factor
// 1 / Lambda = 1 + eta - kx^T G kx + c^T A^-1 c with c = hs - H G kx.
struct dense_prediction {
  dense g, a_inverse, alpha, beta;
  std::vector<double> mean, inverse_precision;

  dense_prediction(mixture_case const& t, long k) {
    double l = std::exp(t.points(0, k));
    double eta = std::exp(t.points(1, k));
    long n = t.n;
    long p = t.p;
    dense k_eta(n, n);
    // eta is added by index, not by distance, so it stays on the diagonal even if two training
    // points coincide.
    for (long j = 0; j < n; ++j)
      for (long i = 0; i < n; ++i) k_eta(i, j) = t.correlation(t.x, i, t.x, j, l) + (i == j ? eta : 0.0);
    g = testkit::inverse(k_eta);
    dense h(p, n), y(n, 1);
    for (long i = 0; i < n; ++i) {
      y(i, 0) = t.y(i);
      for (long r = 0; r < p; ++r) h(r, i) = t.h(r, i);
    }
    dense hg = testkit::multiply(h, g);
    a_inverse = testkit::inverse(testkit::multiply(hg, testkit::transpose(h)));
    beta = testkit::multiply(a_inverse, testkit::multiply(hg, y));
    dense residual = y;
    dense fitted = testkit::multiply(testkit::transpose(h), beta);
    for (long i = 0; i < n; ++i) residual(i, 0) -= fitted(i, 0);
    alpha = testkit::multiply(g, residual);
    for (long i = 0; i < t.m; ++i) {
      dense kx(n, 1);
      for (long j = 0; j < n; ++j) kx(j, 0) = t.correlation(t.x, j, t.xs, i, l);
      double value = 0.0;
      for (long j = 0; j < n; ++j) value += kx(j, 0) * alpha(j, 0);
      for (long r = 0; r < p; ++r) value += t.hs(r, i) * beta(r, 0);
      mean.push_back(value);
      dense gkx = testkit::multiply(g, kx);
      // Starts at the variance of a new noisy observation, 1 + eta in units of the process
      // variance. The training data lower it by kx^T G kx, and the estimation of beta raises it
      // again by c^T A^-1 c, a sum that is empty for p = 0.
      double v = 1.0 + eta;
      for (long j = 0; j < n; ++j) v -= kx(j, 0) * gkx(j, 0);
      dense c(p, 1);
      dense hgkx = testkit::multiply(h, gkx);
      for (long r = 0; r < p; ++r) c(r, 0) = t.hs(r, i) - hgkx(r, 0);
      dense ac = testkit::multiply(a_inverse, c);
      for (long r = 0; r < p; ++r) v += c(r, 0) * ac(r, 0);
      inverse_precision.push_back(v);
    }
  }
};

class mixture_prediction : public ::testing::TestWithParam<std::tuple<bool, long>> {};

TEST_P(mixture_prediction, agrees_with_the_dense_formulas_at_every_retained_point) {
  auto [rbf, p] = GetParam();
  gprcv::rbf_covariance_function rbf_kernel;
  gprcv::power1_covariance_function power1_kernel;
  mixture_case t(rbf ? static_cast<gprcv::covariance_function const*>(&rbf_kernel) : &power1_kernel, rbf, p);
  // One triple of weight, mean and scale for each hyperparameter point and new point. The NaN fill
  // makes an entry that is not written fail the comparisons.
  n_array<double, 3> pdfs({3, 3, t.m}, nan);
  n_array<double, 1> mean(t.m);
  compute_prediction_pdfs(pdfs, mean, *t.kernel, t.points, t.weights, t.intermediates, t.x, t.xs, t.new_regressors());
  n_array<double, 1> mean_only(t.m);
  compute_prediction_mean_vector(mean_only, *t.kernel, t.points, t.weights, t.x, t.xs, t.intermediates.alpha,
                                 t.intermediates.beta, t.new_regressors());

  std::vector<double> expected_mean(t.m, 0.0);
  for (long k : {0L, 2L}) {
    dense_prediction truth(t, k);
    for (long j = 0; j < t.n; ++j) EXPECT_NEAR(t.intermediates.alpha(j, k), truth.alpha(j, 0), 1e-9);
    for (long r = 0; r < p; ++r) EXPECT_NEAR(t.intermediates.beta(r, k), truth.beta(r, 0), 1e-9);
    for (long i = 0; i < t.m; ++i) {
      double w = t.weights(k);
      // The scale of a Student t with n - p degrees of freedom, 9 without regressors and 7 with
      // two. With n - p = 7 and s_squared = 14 the variance factor is multiplied by 2 before the
      // root. s_squared comes from the workspace, not from the dense side.
      double scale = std::sqrt(t.intermediates.s_squared(k) / double(t.n - p) * truth.inverse_precision[i]);
      EXPECT_EQ(pdfs(0, k, i), w);
      EXPECT_NEAR(pdfs(1, k, i), truth.mean[i], 1e-9);
      EXPECT_NEAR(pdfs(2, k, i), scale, 1e-9 * scale);
      // The mixture mean is the weighted sum, 0.25 times the mean of point 0 plus 0.75 times that
      // of point 2.
      expected_mean[i] += w * truth.mean[i];
    }
  }
  for (long i = 0; i < t.m; ++i) {
    // The zero-weight point, whose intermediates were never computed (NaN),
    // gives zero triples and does not reach the mean.
    EXPECT_EQ(pdfs(0, 1, i), 0.0);
    // Multiplying by the weight would not do: 0 * NaN is NaN, so the point has to be skipped and
    // its entries written as zeros.
    EXPECT_EQ(pdfs(1, 1, i), 0.0);
    EXPECT_EQ(pdfs(2, 1, i), 0.0);
    EXPECT_NEAR(mean(i), expected_mean[i], 1e-9);
    // The mean is the same with or without the mixture parameters.
    EXPECT_EQ(mean_only(i), mean(i));
  }
}

INSTANTIATE_TEST_SUITE_P(kernels_and_regressors, mixture_prediction,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(0L, 2L)));

TEST(prediction_intermediates, columns_of_zero_weight_are_left_alone) {
  gprcv::power1_covariance_function kernel;
  mixture_case t(&kernel, false, 2);
  // The constructor filled these columns with NaN, so a NaN still there means that no number was
  // written.
  for (long j = 0; j < t.n; ++j) EXPECT_TRUE(std::isnan(t.intermediates.alpha(j, 1)));
  for (long r = 0; r < t.p; ++r) EXPECT_TRUE(std::isnan(t.intermediates.beta(r, 1)));
  for (long j = 0; j < t.n; ++j)
    for (long r = 0; r < t.p; ++r) EXPECT_TRUE(std::isnan(t.intermediates.whitened(j, r, 1)));
  // The whitened factors of a retained point solve L W = H^T.
  for (long k : {0L, 2L}) {
    // Column k of the factors starts k packed triangles into the storage; with n = 9 a triangle
    // has 45 entries, so point 2 starts at 90.
    lind::packed_lower_triangular_view<double const> l(t.intermediates.cholesky_factors.data() +
                                                           k * lint::packed_size(t.n),
                                                       t.n);
    for (long r = 0; r < t.p; ++r) {
      for (long i = 0; i < t.n; ++i) {
        double s = 0.0;
        for (long j = 0; j <= i; ++j) s += l(i, j) * t.intermediates.whitened(j, r, k);
        EXPECT_NEAR(s, t.h(r, i), 1e-12);
      }
    }
  }
}

TEST(prediction, no_new_point_gives_an_empty_prediction) {
  gprcv::rbf_covariance_function kernel;
  mixture_case t(&kernel, true, 0);
  // Two features but no columns, so the points, the pdfs and the mean all have m = 0. The test
  // passes if both calls return and leave the mean empty.
  n_array<double, 2> xs(2, 0);
  n_array<double, 3> pdfs({3, 3, 0});
  n_array<double, 1> mean(0L);
  compute_prediction_pdfs(pdfs, mean, kernel, t.points, t.weights, t.intermediates, t.x, xs,
                          n_array_view<double const, 2>(nullptr, 0, 0));
  compute_prediction_mean_vector(mean, kernel, t.points, t.weights, t.x, xs, t.intermediates.alpha,
                                 t.intermediates.beta, n_array_view<double const, 2>(nullptr, 0, 0));
  EXPECT_EQ(mean.extent(), 0);
}

} // namespace
} // namespace telka::gprbm
