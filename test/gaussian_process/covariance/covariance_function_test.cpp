/*
 * Checks the power-1 and squared-exponential kernels against closed forms and against central
 * differences in l. Every test but the cross-matrix one uses evaluate(), which builds a workspace
 * for the points, fills the packed value matrix and hands it to the three derivative calls, so the
 * values have to come first. Pairs i > j sit in packed strict lower-triangle storage and are found
 * through strict_packed_index; the diagonal is implied by the view types. The other checks cover
 * shared input and output storage, cross matrices, empty shapes and the cavity form.
 */
#include "gaussian_process/covariance/covariance_function.hpp"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "gaussian_process/covariance/power1_covariance_function.hpp"
#include "gaussian_process/covariance/rbf_covariance_function.hpp"
#include "testing/finite_difference.hpp"

namespace telka::gprcv {
namespace {

// Three points in two dimensions, two of them coincident.
n_array<double, 2> sample_points() {
  // Stored column by column, so point j is values[2j], values[2j + 1]: point 1 is (1, 2), and so
  // is point 3. The tests below rely on that pair for the zero-distance case.
  n_array<double, 2> x(2, 4);
  double values[] = {0.0, 0.0, 1.0, 2.0, -0.5, 1.5, 1.0, 2.0};
  for (long k = 0; k < 8; ++k) x.data()[k] = values[k];
  return x;
}

double distance(n_array<double, 2> const& x, long i, long j) {
  return std::hypot(x(0, i) - x(0, j), x(1, i) - x(1, j));
}

struct kernel_case {
  std::shared_ptr<covariance_function> kernel;
  double (*value)(double d, double l);
};

std::vector<kernel_case> kernels() {
  // The lambdas restate each kernel independently of its class. At d = sqrt(5) and l = 0.8 they
  // give exp(-2.795) = 0.061 for power-1 and exp(-3.906) = 0.020 for rbf.
  return {{std::make_shared<power1_covariance_function>(), [](double d, double l) { return std::exp(-d / l); }},
          {std::make_shared<rbf_covariance_function>(), [](double d, double l) { return std::exp(-d * d / (2 * l * l)); }}};
}

struct matrices {
  n_array<double, 1> k, d1, d2, d3;
};

matrices evaluate(covariance_function const& kernel, n_array<double, 2> const& x, double l) {
  long n = x.columns();
  memmg::managed_ptr<covariance_function_workspace> ws;
  kernel.make_workspace(ws, x.cview());
  double params[1] = {l};
  parameters_view p(params, 1);
  EXPECT_TRUE(kernel.compute_workspace(ws.get(), x.cview(), p));
  // n points have n(n - 1) / 2 pairs, so the four sample points need 6 entries per matrix.
  long size = lint::strict_packed_size(n);
  matrices m{n_array<double, 1>(size), n_array<double, 1>(size), n_array<double, 1>(size), n_array<double, 1>(size)};
  kernel.compute_value_matrix(unit_diagonal_view(m.k.data(), n), ws.get(), x.cview(), p);
  unit_diagonal_cview k(m.k.data(), n);
  kernel.compute_derivative1_matrix(zero_diagonal_view(m.d1.data(), n), ws.get(), x.cview(), p, k, 0);
  kernel.compute_derivative2_matrix(zero_diagonal_view(m.d2.data(), n), ws.get(), x.cview(), p, k, 0);
  kernel.compute_derivative3_matrix(zero_diagonal_view(m.d3.data(), n), ws.get(), x.cview(), p, k, 0);
  return m;
}

TEST(covariance_function, values_and_derivatives) {
  auto x = sample_points();
  long n = x.columns();
  for (auto const& c : kernels()) {
    EXPECT_EQ(c.kernel->num_parameters(), 1);
    double l = 0.8;
    auto m = evaluate(*c.kernel, x, l);
    double h = 1e-5;
    auto up = evaluate(*c.kernel, x, l + h);
    auto down = evaluate(*c.kernel, x, l - h);
    for (long j = 0; j < n; ++j) {
      for (long i = j + 1; i < n; ++i) {
        long e = lint::strict_packed_index(n, i, j);
        EXPECT_NEAR(m.k[e], c.value(distance(x, i, j), l), 1e-15);
        // Each order is compared with differences of the order below it, so the first one to fail
        // points at the wrong formula. The tolerance loosens tenfold with each order.
        EXPECT_NEAR(m.d1[e], (up.k[e] - down.k[e]) / (2 * h), 1e-9);
        EXPECT_NEAR(m.d2[e], (up.d1[e] - down.d1[e]) / (2 * h), 1e-8);
        EXPECT_NEAR(m.d3[e], (up.d2[e] - down.d2[e]) / (2 * h), 1e-7);
      }
    }
    // The coincident pair (1, 3): correlation 1, no derivative.
    long e = lint::strict_packed_index(n, 3, 1);
    // Exact comparison is possible because d = 0 gives exp(0), which is exactly 1 whatever l is.
    EXPECT_EQ(m.k[e], 1.0);
    EXPECT_EQ(m.d1[e], 0.0);
    EXPECT_EQ(m.d2[e], 0.0);
    EXPECT_EQ(m.d3[e], 0.0);
  }
}

TEST(covariance_function, derivatives_may_overwrite_the_value_matrix) {
  auto x = sample_points();
  long n = x.columns();
  for (auto const& c : kernels()) {
    auto m = evaluate(*c.kernel, x, 1.3);
    memmg::managed_ptr<covariance_function_workspace> ws;
    c.kernel->make_workspace(ws, x.cview());
    double params[1] = {1.3};
    n_array<double, 1> k(m.k);
    // The same storage is output and input here, so a kernel must read an entry of k before
    // overwriting it. The result has to equal m.d3, which was computed into separate storage, with
    // no rounding allowance.
    c.kernel->compute_derivative3_matrix(zero_diagonal_view(k.data(), n), ws.get(), x.cview(), parameters_view(params, 1),
                                         unit_diagonal_cview(k.data(), n), 0);
    EXPECT_EQ(testkit::max_scaled_difference(k, m.d3), 0.0);
  }
}

TEST(covariance_function, cross_matrix) {
  auto x = sample_points();
  n_array<double, 2> xs(2, 2);
  xs(0, 0) = 0.25;
  xs(1, 0) = -1.0;
  // This second point equals samples 1 and 3, so out(1, 1) and out(3, 1) exercise distance 0 in
  // the cross matrix.
  xs(0, 1) = 1.0;
  xs(1, 1) = 2.0;
  for (auto const& c : kernels()) {
    double params[1] = {0.6};
    n_array<double, 2> out(4, 2);
    c.kernel->compute_value_matrix(out.view(), x.cview(), xs.cview(), parameters_view(params, 1));
    for (long j = 0; j < 2; ++j) {
      for (long i = 0; i < 4; ++i) {
        double d = std::hypot(x(0, i) - xs(0, j), x(1, i) - xs(1, j));
        EXPECT_NEAR(out(i, j), c.value(d, 0.6), 1e-15);
      }
    }
    // No columns and a null data pointer: the call must return without reading any coordinates.
    n_array<double, 2> none(4, 0);
    c.kernel->compute_value_matrix(none.view(), x.cview(), n_array_view<double const, 2>(nullptr, 2, 0),
                                   parameters_view(params, 1));
  }
}

TEST(covariance_function, one_point_and_no_features) {
  for (auto const& c : kernels()) {
    memmg::managed_ptr<covariance_function_workspace> ws;
    n_array<double, 2> one({2, 1}, 0.5);
    c.kernel->make_workspace(ws, one.cview());
    // A single point has no pairs. The cast relies on both kernels building a distance_workspace.
    EXPECT_TRUE(static_cast<distance_workspace*>(ws.get())->distances.empty());

    // d = 0: every distance 0.
    n_array<double, 2> featureless(0, 3);
    auto m = evaluate(*c.kernel, featureless, 0.7);
    for (long e = 0; e < 3; ++e) {
      EXPECT_EQ(m.k[e], 1.0);
      EXPECT_EQ(m.d1[e], 0.0);
    }
  }
}

TEST(covariance_function, cavity_matrix) {
  auto x = sample_points();
  long n = x.columns();
  power1_covariance_function power1;
  memmg::managed_ptr<covariance_function_workspace> ws;
  power1.make_workspace(ws, x.cview());
  double params[1] = {0.9};
  n_array<double, 1> out(lint::strict_packed_size(n));
  double c = 0.0;
  // The cavity form splits a correlation into out + c. With c = 1 power-1 leaves exp(-d / l) - 1
  // in out, which is 0 for the coincident pair.
  power1.compute_value_cavity_matrix(zero_diagonal_view(out.data(), n), c, ws.get(), x.cview(), parameters_view(params, 1));
  auto m = evaluate(power1, x, 0.9);
  EXPECT_EQ(c, 1.0);
  for (long e = 0; e < out.size(); ++e) EXPECT_NEAR(out[e] + c, m.k[e], 1e-15);

  rbf_covariance_function rbf;
  bassy::panic_recovery_scope scope;
  try {
    // The workspace made by power1 is passed on to rbf, as both use the distance workspace. FAIL()
    // is reached only if the call returns instead of panicking.
    rbf.compute_value_cavity_matrix(zero_diagonal_view(out.data(), n), c, ws.get(), x.cview(), parameters_view(params, 1));
    FAIL() << "the squared-exponential kernel has no cavity form";
  } catch (bassy::panic_error const& e) {
    EXPECT_NE(std::string(e.what()).find("not implemented"), std::string::npos);
  }
}

} // namespace
} // namespace telka::gprcv
