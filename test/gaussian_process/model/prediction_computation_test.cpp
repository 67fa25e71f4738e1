/*
 * Checks the closed-form pieces of the prediction density and then a whole maximum a posteriori
 * fit. The first tests feed tiny or extreme inputs to the log normalizer and the prediction matrix
 * routine, where the answer follows by hand from the Student t formula or from a zero conditional
 * variance. The last test fits the same small data twice, toggling one option, and verifies the
 * printed output and the solved weights.
 */
#include "gaussian_process/model/prediction_computation.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "gaussian_process/covariance/power1_covariance_function.hpp"
#include "gaussian_process/covariance/rbf_covariance_function.hpp"
#include "gaussian_process/model/map_model.hpp"
#include "gaussian_process/support/small_curve.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::gprm {
namespace {

TEST(prediction_computation, one_new_point_gives_the_univariate_student_t_normalizer) {
  // Lambda = f^2: the density of r is Gamma((nu+1)/2) / (Gamma(nu/2) sqrt(pi nu) s)
  // (1 + r^2 / (nu s^2))^(-(nu+1)/2) with s^2 = S^2 / (nu Lambda).
  double f = 1.7;
  double s2 = 3.2;
  long nu = 9;
  // The view holds the triangular factor f, not Lambda itself, so a single entry of 1.7 stands for
  // a precision of 2.89.
  double log_normalizer = compute_pdf_log_normalizer(packed_lower_triangular_view<double const>(&f, 1), s2, nu);
  double scale = std::sqrt(s2 / (nu * f * f));
  for (double r : {0.0, 0.4, -2.5}) {
    // The result is the negated log of the constant, hence the minus sign. At r = 0 the log1p term
    // in t is zero, so that case compares the constants alone.
    double ours = -log_normalizer - 0.5 * (1 + nu) * std::log(s2 + r * f * f * r);
    double t = std::lgamma(0.5 * (nu + 1)) - std::lgamma(0.5 * nu) - 0.5 * std::log(M_PI * nu) - std::log(scale) -
               0.5 * (nu + 1) * std::log1p(r * r / (nu * scale * scale));
    EXPECT_NEAR(ours, t, 1e-13);
  }
}

TEST(prediction_computation, many_new_points_keep_a_finite_normalizer) {
  // A unit precision of order 400 with 15 degrees of freedom: the gamma ratio
  // underflows, its logarithm does not.
  long m = 400;
  n_array<double, 1> identity(shape<1>{lint::packed_size(m)}, 0.0);
  for (long j = 0; j < m; ++j) identity[lint::packed_index(m, j, j)] = 1.0;
  double value = compute_pdf_log_normalizer({identity.data(), m}, 1.0, 15);
  // With s2 = 1 and a unit determinant both of their logarithms vanish, which leaves pi and the
  // gamma terms at 15/2 = 7.5 and (15 + 400)/2 = 207.5.
  EXPECT_NEAR(value, m * 0.5 * std::log(M_PI) + std::lgamma(7.5) - std::lgamma(207.5), 1e-10 * std::fabs(value));
}

TEST(prediction_computation, a_singular_conditional_correlation_fails) {
  // L = 1 for one training point at 0 and a new point on it with eta = 0.
  double l = 1.0;
  double kxx = 1.0;
  double kx = 1.0;
  bassy::panic_recovery_scope scope;
  try {
    // The new point's variance given the training point is 1 - 1 * 1 = 0, so no factor with a
    // positive diagonal exists. The zero-sized views mean no regressors.
    compute_prediction_pdf_matrix({&kxx, 1}, n_array_view<double, 2>(&kx, 1, 1), {&l, 1},
                                  n_array_view<double const, 2>(nullptr, 1, 0), n_array_view<double const, 2>(nullptr, 0, 1));
    FAIL();
  } catch (bassy::panic_error const& e) {
    EXPECT_NE(std::string(e.what()).find("g22 is not invertible"), std::string::npos);
  }
}

TEST(map_model, each_fit_writes_one_value_line_and_the_switch_changes_the_optimum) {
  gptest::small_curve data;
  long n = data.n;
  auto const& x = data.x;
  auto const& y = data.y;
  gprcv::power1_covariance_function kernel;
  gprsp::problem_descriptor problem{&kernel, y.cview(), x.cview(), n_array_view<double const, 2>(nullptr, 0, n)};
  // Kept outside the loop, indexed by the switch, because the model and its allocator end with
  // each pass.
  double theta[2][2];
  double hessian[2];
  for (int on = 0; on < 2; ++on) {
    auto scope = make_scoped_allocator();
    map_model model;
    setup_map_model(model, scope, 2, n, 0);
    model.hyperparameters(0) = 2.0;
    model.hyperparameters(1) = 0.05;
    map_model_options options;
    options.log_parameter_posterior = on == 1;
    options.optimizer = {1e-4, 1e-3, 0.01, true, {0.0, 0.25, 0.75, 0.25, 2.0, 10 * 2.220446049250313e-16},
                         2.220446049250313e-16};
    std::ostringstream captured;
    auto* previous = std::cout.rdbuf(captured.rdbuf());
    map_model_descriptor(options).fit(model, problem);
    // Put back before captured is destroyed, since std::cout must not keep a pointer to its
    // buffer.
    std::cout.rdbuf(previous);
    std::string text = captured.str();
    // Searching backwards from position 0 can match only there, so this is a prefix test.
    EXPECT_EQ(text.rfind("value0 = ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    theta[on][0] = model.hyperparameters(0);
    theta[on][1] = model.hyperparameters(1);
    hessian[on] = model.hessian(0, 0);
    // alpha = G y: K_eta alpha reproduces y.
    for (long i = 0; i < n; ++i) {
      double s = 0.0;
      for (long j = 0; j < n; ++j) {
        // Without regressors G is the inverse of this matrix. Noise theta[on][1] sits on the
        // diagonal only; points one length scale apart get exp(-1), about 0.368.
        double k = i == j ? 1.0 + theta[on][1] : std::exp(-std::fabs(x(0, i) - x(0, j)) / theta[on][0]);
        s += k * model.alpha(j);
      }
      EXPECT_NEAR(s, y(i), 1e-9);
    }
  }
  // Both passes start from (2.0, 0.05) on the same data, so a difference comes from the switch.
  EXPECT_NE(theta[0][0], theta[1][0]);
  EXPECT_NE(hessian[0], hessian[1]);
}

} // namespace
} // namespace telka::gprm
