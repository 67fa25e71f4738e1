/*
 * Checks the marginal posterior F of a Gaussian-process regression: value, gradient and Hessian in
 * (l, eta), then the objective that wraps them in log coordinates. The helpers value_of,
 * gradient_of and hessian_of each build a fresh evaluation, which sets up the workspaces, computes
 * them at one point and fills the derivative part on request, so no workspace is carried from one
 * call to the next. Analytic gradients are compared with differences of the value, and Hessians
 * with differences of the analytic gradient. Further tests cover points where F is undefined, the
 * log-Jacobian switch and the coordinate transform.
 */
#include <cfloat>
#include <cmath>
#include <memory>
#include <memory_resource>
#include <ostream>
#include <random>

#include <gtest/gtest.h>

#include "gaussian_process/covariance/power1_covariance_function.hpp"
#include "gaussian_process/covariance/rbf_covariance_function.hpp"
#include "gaussian_process/gradient_hessian_workspace.hpp"
#include "gaussian_process/marginal_likelihood_objective.hpp"
#include "gaussian_process/value_workspace.hpp"
#include "gaussian_process/support/owned_problem.hpp"
#include "testing/finite_difference.hpp"

namespace telka::gprpt {
namespace {

// A small regression problem: n points in two dimensions, targets with a
// trend, and p regressors (1 and the first coordinate) or none.
struct test_problem : gptest::owned_problem {
  // Only rows 0 and 1 of h are filled, so p must be 0, 1 or 2.
  test_problem(std::shared_ptr<gprcv::covariance_function> k, long n, long p, unsigned seed = 3)
      : owned_problem(std::move(k), 2, n, p) {
    // The seed fixes the generator, but normal_distribution may yield other numbers in another
    // standard library. The tests here therefore compare computed results with each other and not
    // with recorded figures.
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    for (long i = 0; i < n; ++i) {
      x(0, i) = 2.0 * normal(rng);
      x(1, i) = normal(rng);
      y(i) = std::sin(x(0, i)) + 0.5 * x(1, i) + 0.3 * normal(rng) + 1.0;
      if (p > 0) h(0, i) = 1.0;
      if (p > 1) h(1, i) = x(0, i);
    }
    describe();
  }
};

// One evaluation of the value and (optionally) gradient workspaces.
struct evaluation {
  // Declared first and so destroyed last, because ws and gw are set up with this resource and must
  // not outlive it.
  std::pmr::monotonic_buffer_resource buffer;
  memmg::managed_ptr<gprcv::covariance_function_workspace> covariance;
  value_workspace ws;
  gradient_hessian_workspace gw;
  bool defined = false;

  evaluation(test_problem const& t, double l, double eta, bool with_gradient) {
    // h is p x n, so its column count gives n even when p = 0 and it has no rows.
    long n = t.problem.h.columns();
    setup_value_workspace(ws, &buffer, n, t.problem.h.rows());
    setup_gradient_hessian_workspace(gw, &buffer);
    t.kernel->make_workspace(covariance, t.problem.x);
    // ws only points at the covariance workspace, which this struct owns; the pointer has to be
    // set before compute_value_workspace runs.
    ws.covariance_workspace = covariance.get();
    defined = compute_value_workspace(ws, t.problem, l, eta);
    // The derivative step builds on the results in ws, so it is skipped when the value is
    // undefined at this point. Without it, gw must not be read.
    if (defined && with_gradient) compute_gradient_hessian_workspace(gw, ws, t.problem, l);
  }
};

// The four pieces of F whose derivatives the gradient workspace holds.
enum piece { log_det_k, log_det_a, s_squared, log_det_sigma, whole };

// theta is (l, eta). The first two likelihood terms are half log-determinants and the log prior is
// minus half of one, hence the factors 2 and -2: they give the full ln|K_eta|, ln|A| and ln|Sigma|
// whose derivatives gw holds.
double value_of(test_problem const& t, n_array_view<double const, 1> theta, piece which) {
  evaluation e(t, theta(0), theta(1), false);
  EXPECT_TRUE(e.defined);
  switch (which) {
  case log_det_k: return 2.0 * compute_log_likelihood_term1(e.ws);
  case log_det_a: return 2.0 * compute_log_likelihood_term2(e.ws);
  case s_squared: return e.ws.s_squared;
  case log_det_sigma: return -2.0 * compute_log_prior(e.ws);
  case whole: return compute_value(e.ws);
  }
  return 0.0;
}

void gradient_of(test_problem const& t, n_array_view<double const, 1> theta, piece which, n_array_view<double, 1> out) {
  evaluation e(t, theta(0), theta(1), true);
  n_array_view<double, 1> const* g = nullptr;
  switch (which) {
  case log_det_k: g = &e.gw.gi_gradient; break;
  case log_det_a: g = &e.gw.r_gradient; break;
  case s_squared: g = &e.gw.s_squared_gradient; break;
  case log_det_sigma: g = &e.gw.sigma_gradient; break;
  case whole: {
    n_array<double, 2, linb::symmetric_structure> hessian({2, 2});
    compute_gradient_hessian(out, hessian.view(), e.gw, e.ws);
    return;
  }
  }
  // The views in gw refer to storage that goes away with e, so the numbers are copied out before
  // returning.
  out.assign(*g);
}

// Returns a full 2 x 2 matrix for every piece, so that it can be compared entry by entry with the
// differenced Hessian.
n_array<double, 2> hessian_of(test_problem const& t, n_array_view<double const, 1> theta, piece which) {
  evaluation e(t, theta(0), theta(1), true);
  n_array<double, 2> out(2, 2);
  n_array_view<double, 1> const* h = nullptr;
  switch (which) {
  case log_det_k: h = &e.gw.gi_hessian; break;
  case log_det_a: h = &e.gw.r_hessian; break;
  case s_squared: h = &e.gw.s_squared_hessian; break;
  case log_det_sigma: h = &e.gw.sigma_hessian; break;
  case whole: {
    n_array<double, 1> gradient(2);
    // The NAN fill makes an entry that is read below without having been computed show up as NaN
    // and not as a plausible number.
    n_array<double, 2, linb::symmetric_structure> hessian({2, 2}, NAN);
    compute_gradient_hessian(gradient.view(), hessian.view(), e.gw, e.ws);
    for (long j = 0; j < 2; ++j)
      for (long i = 0; i < 2; ++i) out(i, j) = hessian(i, j);
    return out;
  }
  }
  // The pieces store three numbers in the order (l, l), (eta, l), (eta, eta); the middle one fills
  // both off-diagonal places.
  out(0, 0) = (*h)(0);
  out(1, 0) = out(0, 1) = (*h)(1);
  out(1, 1) = (*h)(2);
  return out;
}

struct derivative_case {
  bool rbf;
  long n, p;
  double l, eta;
};

// Names the case by its fields: the record's padding bytes would otherwise
// go into the test's name.
void PrintTo(derivative_case const& c, std::ostream* out) {
  *out << (c.rbf ? "rbf" : "power1") << " n=" << c.n << " p=" << c.p << " l=" << c.l << " eta=" << c.eta;
}

class marginal_posterior_derivative : public ::testing::TestWithParam<derivative_case> {};

TEST_P(marginal_posterior_derivative, gradients_and_hessians_match_differences) {
  auto c = GetParam();
  std::shared_ptr<gprcv::covariance_function> kernel;
  if (c.rbf) kernel = std::make_shared<gprcv::rbf_covariance_function>();
  else kernel = std::make_shared<gprcv::power1_covariance_function>();
  test_problem t(kernel, c.n, c.p);
  n_array<double, 1> theta{c.l, c.eta};
  for (piece which : {log_det_k, log_det_a, s_squared, log_det_sigma, whole}) {
    // The trace prints the enumerator as a number, from 0 for log_det_k to 4 for whole.
    SCOPED_TRACE(which);
    n_array<double, 1> g(2);
    gradient_of(t, theta.cview(), which, g.view());
    auto fd = testkit::gradient([&](n_array_view<double const, 1> th) { return value_of(t, th, which); }, theta.cview(),
                                1e-5);
    EXPECT_LT(testkit::max_scaled_difference(g, fd), 1e-6) << g[0] << " " << g[1] << " vs " << fd[0] << " " << fd[1];
    auto h = hessian_of(t, theta.cview(), which);
    // Differencing the analytic gradient once loses fewer digits than differencing the value
    // twice. It also means that an error in gradient_of can make this check fail, so look at the
    // gradient check first.
    auto fdh = testkit::hessian_from_gradient(
        [&](n_array_view<double const, 1> th, n_array_view<double, 1> out) { gradient_of(t, th, which, out); },
        theta.cview(), 1e-5);
    EXPECT_LT(testkit::max_scaled_difference(h, fdh), 1e-5)
        << h(0, 0) << " " << h(1, 0) << " " << h(1, 1) << " vs " << fdh(0, 0) << " " << fdh(1, 0) << " " << fdh(1, 1);
  }
}

// Both kernels appear, with p from 0 to 2. The smallest eta, 0.01, is far above the difference
// step of 1e-5, so the shifted points keep eta positive.
INSTANTIATE_TEST_SUITE_P(kernels_and_regressors, marginal_posterior_derivative,
                         ::testing::Values(derivative_case{true, 9, 0, 1.1, 0.2}, derivative_case{true, 9, 2, 0.7, 0.05},
                                           derivative_case{false, 9, 0, 1.5, 0.1},
                                           derivative_case{false, 10, 1, 0.6, 0.3},
                                           derivative_case{true, 12, 2, 2.5, 0.01}));

TEST(marginal_posterior, without_regressors_the_projection_is_the_inverse) {
  test_problem t(std::make_shared<gprcv::rbf_covariance_function>(), 7, 0);
  evaluation e(t, 0.9, 0.1, false);
  ASSERT_TRUE(e.defined);
  EXPECT_EQ(compute_log_likelihood_term2(e.ws), 0.0);
  // Sigma's factor: its last diagonal entry squared is n minus what the
  // first two columns explain; the (scale, scale) entry itself is n.
  double c20 = e.ws.sigma(2, 0), c21 = e.ws.sigma(2, 1), c22 = e.ws.sigma(2, 2);
  // The squares of the last row of a lower Cholesky factor add up to the last diagonal entry of
  // Sigma, here n = 7.
  EXPECT_NEAR(c20 * c20 + c21 * c21 + c22 * c22, 7.0, 1e-12);
  // S^2 = y^T G y from the factor.
  n_array<double, 1> a(t.y);
  double s2 = 0.0;
  long n = 7;
  // Forward substitution in place: a[k] for k < i is already solved when row i uses it. This gives
  // a = L^-1 y, and the sum of its squares is y^T (L L^T)^-1 y.
  for (long i = 0; i < n; ++i) {
    for (long k = 0; k < i; ++k) a[i] -= e.ws.l(i, k) * a[k];
    a[i] /= e.ws.l(i, i);
    s2 += a[i] * a[i];
  }
  EXPECT_NEAR(e.ws.s_squared, s2, 1e-12 * s2);
}

TEST(marginal_posterior, undefined_points) {
  // One sample: Sigma is singular.
  test_problem one(std::make_shared<gprcv::rbf_covariance_function>(), 1, 0);
  EXPECT_FALSE(evaluation(one, 1.0, 0.1, false).defined);
  // Duplicated points with eta > 0 stay defined.
  test_problem twice(std::make_shared<gprcv::power1_covariance_function>(), 6, 1);
  // Point 1 takes both coordinates of point 0 but keeps its own target. Two rows of the kernel
  // matrix are then equal, and only eta on the diagonal keeps the factorization possible.
  for (long i = 0; i < 2; ++i) twice.x(i, 1) = twice.x(i, 0);
  EXPECT_TRUE(evaluation(twice, 1.0, 0.1, false).defined);
}

TEST(marginal_posterior, targets_in_the_span_of_the_regressors) {
  test_problem t(std::make_shared<gprcv::rbf_covariance_function>(), 8, 2);
  // The regressors are 1 and x_0, so they reproduce these targets exactly and S^2 vanishes except
  // for rounding.
  for (long i = 0; i < 8; ++i) t.y[i] = 2.0 - 0.5 * t.x(0, i);
  gprj::marginal_likelihood_objective objective(t.problem, gprj::log_jacobian::omitted);
  auto state = objective.make_evaluation_state();
  n_array<double, 1> x{0.0, std::log(0.1)};
  // Here l = 1 and eta = 0.1. The point may be turned down in either of two places: while the
  // state is computed, or, if that succeeds, when the value is asked for.
  if (objective.compute_evaluation_state(x.cview(), state.get())) {
    double value = 0.0;
    EXPECT_FALSE(objective.compute_value(x.cview(), state.get(), value)) << value;
  }
}

TEST(marginal_posterior, objective_in_log_coordinates_and_the_switch) {
  test_problem t(std::make_shared<gprcv::rbf_covariance_function>(), 10, 1);
  gprj::marginal_likelihood_objective off(t.problem, gprj::log_jacobian::omitted);
  gprj::marginal_likelihood_objective on(t.problem, gprj::log_jacobian::included);
  n_array<double, 1> x{std::log(1.2), std::log(0.15)};

  auto value = [&](gprj::marginal_likelihood_objective& f, n_array_view<double const, 1> u) {
    // A state belongs to the point it was computed at, so each call makes a new one and computes
    // it before asking for the value.
    auto state = f.make_evaluation_state();
    EXPECT_TRUE(f.compute_evaluation_state(u, state.get()));
    double v = 0.0;
    EXPECT_TRUE(f.compute_value(u, state.get(), v));
    return v;
  };
  auto gradient = [&](gprj::marginal_likelihood_objective& f, n_array_view<double const, 1> u,
                      n_array_view<double, 1> g) {
    auto state = f.make_evaluation_state();
    EXPECT_TRUE(f.compute_evaluation_state(u, state.get()));
    n_array<double, 2, linb::symmetric_structure> h({2, 2});
    EXPECT_TRUE(f.compute_gradient_hessian(u, state.get(), g, h.view()));
  };

  // The included Jacobian subtracts ln l + ln eta. Here that sum is ln(1.2 * 0.15) = -1.715, so
  // the value rises by 1.715.
  EXPECT_NEAR(value(on, x.cview()), value(off, x.cview()) - (x[0] + x[1]), 1e-12);
  for (auto* f : {&off, &on}) {
    n_array<double, 1> g(2);
    gradient(*f, x.cview(), g.view());
    // The Jacobian term is linear in the log coordinates: it shifts each gradient component by -1
    // and leaves the Hessian alone, so the same checks serve both settings.
    auto fd = testkit::gradient([&](n_array_view<double const, 1> u) { return value(*f, u); }, x.cview(), 1e-5);
    EXPECT_LT(testkit::max_scaled_difference(g, fd), 1e-6);

    auto state = f->make_evaluation_state();
    ASSERT_TRUE(f->compute_evaluation_state(x.cview(), state.get()));
    // The 7.0 is a marker. Storage runs by columns, so data()[2] is entry (0, 1), which must still
    // hold it after the call.
    n_array<double, 2, linb::symmetric_structure> h({2, 2}, 7.0);
    ASSERT_TRUE(f->compute_gradient_hessian(x.cview(), state.get(), g.view(), h.view()));
    auto fdh = testkit::hessian_from_gradient(
        [&](n_array_view<double const, 1> u, n_array_view<double, 1> out) { gradient(*f, u, out); }, x.cview(), 1e-5);
    EXPECT_NEAR(h(0, 0), fdh(0, 0), 1e-5 * std::fmax(1.0, std::fabs(fdh(0, 0))));
    EXPECT_NEAR(h(1, 0), fdh(1, 0), 1e-5 * std::fmax(1.0, std::fabs(fdh(1, 0))));
    EXPECT_NEAR(h(1, 1), fdh(1, 1), 1e-5 * std::fmax(1.0, std::fabs(fdh(1, 1))));
    // The upper triangle is left as it was.
    EXPECT_EQ(h.data()[2], 7.0);
    // The state keeps the natural Hessian of F.
    auto const& s = static_cast<gprj::marginal_likelihood_evaluation_state const&>(*state);
    // These are the natural coordinates of x. The expected Hessian is the same in both passes of
    // the loop, so the stored one must not depend on the Jacobian setting.
    auto natural = hessian_of(t, n_array<double, 1>{1.2, 0.15}.cview(), whole);
    EXPECT_NEAR(s.natural_hessian(0, 0), natural(0, 0), 1e-9 * std::fabs(natural(0, 0)));
    EXPECT_NEAR(s.natural_hessian(1, 1), natural(1, 1), 1e-9 * std::fabs(natural(1, 1)));
  }
}

TEST(marginal_posterior, transform_to_log_coordinates) {
  n_array<double, 1> g{1.0, -2.0};
  n_array<double, 2, linb::symmetric_structure> h({2, 2});
  h(0, 0) = 3.0;
  h(1, 0) = 0.5;
  h(1, 1) = -1.0;
  n_array<double, 1> theta{2.0, 0.5};
  // By the chain rule for theta = exp(u), g_i becomes g_i theta_i and h_ij becomes h_ij theta_i
  // theta_j, with g_i theta_i added on the diagonal. So h(0, 0) = 3 * 4 + 2 = 14 and h(1, 1) =
  // -0.25 - 1 = -1.25. These inputs are exact in binary, which allows EXPECT_EQ.
  gprj::transform_gradient_hessian(g.view(), h.view(), theta.cview());
  EXPECT_EQ(g[0], 2.0);
  EXPECT_EQ(g[1], -1.0);
  EXPECT_EQ(h(0, 0), 3.0 * 4.0 + 2.0);
  EXPECT_EQ(h(1, 0), 0.5 * 1.0);
  EXPECT_EQ(h(1, 1), -1.0 * 0.25 - 1.0);
}

} // namespace
} // namespace telka::gprpt
