/*
 * Checks quadrature over the positive half-line using the substitution x = exp(pi/2 sinh t), in
 * which a shared table supplies rows of nodes and weights. The integrator works through the rows
 * until its error estimate meets the tolerance, calling the integrand with an output view and a
 * node. The integrand may return false to stop the integration. Several tests record or count
 * those calls to establish which rows were visited, while others cover vector-valued, failing,
 * infinite and empty integrands.
 */
#include "numeric/quadrature/exp_sinh_integrator.hpp"

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "numeric/quadrature/exp_sinh_quadrature_table.hpp"

namespace telka::numqd {
namespace {

n_array_view<double const, 1> row_nodes(long row) {
  n_array_view<double const, 1> nodes, weights;
  // ASSERT_TRUE cannot be used in a function that returns a value, so a missing row is recorded as
  // a failure and an empty view is returned.
  EXPECT_TRUE(get_exp_sinh_quadrature_table().get_row(nodes, weights, row));
  return nodes;
}

TEST(exp_sinh_quadrature_table, rows_and_their_ends) {
  auto const& table = get_exp_sinh_quadrature_table();
  EXPECT_EQ(&table, &get_exp_sinh_quadrature_table());
  EXPECT_EQ(table.num_rows(), 11);
  // From row 1 on each row doubles the one before, so the total is 13 + 12 * 1023 = 12289.
  std::vector<long> expected{13, 12, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144};
  long total = 0;
  for (long row = 0; row < 11; ++row) {
    n_array_view<double const, 1> nodes, weights;
    ASSERT_TRUE(table.get_row(nodes, weights, row));
    EXPECT_EQ(nodes.size(), expected[row]);
    EXPECT_EQ(weights.size(), expected[row]);
    for (long i = 1; i < nodes.size(); ++i) ASSERT_LT(nodes[i - 1], nodes[i]);
    total += nodes.size();
  }
  EXPECT_EQ(total, 12289);
  auto nodes = row_nodes(0);
  // Row 0 runs in unit steps of t from -6.1640625 to 5.8359375, which gives its 13 nodes.
  EXPECT_EQ(nodes[0], 7.241670621354818e-163);
  // At run time, as the table computes it (the compiler would fold the
  // expression with its own correctly rounded functions).
  volatile double t_end = 5.8359375;
  EXPECT_EQ(nodes[12], std::exp(1.5707963267948966 * std::sinh(t_end)));
  n_array_view<double const, 1> weights;
  // A rejected row must leave both views alone: this one keeps pointing at row 0, and the weights
  // stay null.
  n_array_view<double const, 1> untouched = nodes;
  EXPECT_FALSE(table.get_row(untouched, weights, 11));
  EXPECT_FALSE(table.get_row(untouched, weights, -1));
  EXPECT_EQ(untouched.data(), nodes.data());
  EXPECT_EQ(weights.data(), nullptr);
}

TEST(exp_sinh_quadrature_table, weight_is_the_derivative_of_the_node) {
  // w = dx/dt at every node: compare with a central difference in t.
  exp_sinh_quadrature_table_computer computer;
  std::vector<double> x(48), w(48);
  computer.compute_row({x.data(), 48}, {w.data(), 48}, 3);
  for (long i = 0; i < 48; ++i) {
    // Row 3 is spaced 0.25 apart and offset by 0.125, so its points fall midway between those of
    // the earlier rows combined.
    double t = (2 * i + 1) * 0.125 - 6.1640625, d = 1e-6;
    auto node = [](double s) { return std::exp(1.5707963267948966 * std::sinh(s)); };
    // The tolerance scales with the weight because the weights span hundreds of orders of
    // magnitude.
    EXPECT_NEAR(w[i], (node(t + d) - node(t - d)) / (2 * d), 1e-7 * w[i] + 1e-300) << i;
  }
}

TEST(exp_sinh_integrator, exp_minus_x_stops_after_row_four_with_its_tails_cut) {
  exp_sinh_integrator_options options{1e-6};
  std::vector<double> calls;
  auto f = [&](n_array_view<double, 1> out, double x) {
    calls.push_back(x);
    out[0] = std::exp(-x);
    return true;
  };
  double value = 0;
  exp_sinh_integrator_result result{-1, {&value, 1}};
  ASSERT_TRUE(exp_sinh_integrator(options).integrate(result, f));
  EXPECT_NEAR(value, 1.0, 1e-15);
  EXPECT_LT(result.error, 1e-6);
  // Rows 0 and 1 whole, rows 2, 3 and 4 cut after 18, 33 and 65 entries.
  std::vector<long> counts{13, 12, 18, 33, 65};
  ASSERT_EQ(calls.size(), 141u);
  long k = 0;
  for (long row = 0; row < 5; ++row) {
    auto nodes = row_nodes(row);
    for (long i = 0; i < counts[row]; ++i) ASSERT_EQ(calls[k++], nodes[i]) << "row " << row << " entry " << i;
  }
}

TEST(exp_sinh_integrator, moments_of_the_exponential_are_factorials) {
  // All components at once, and each alone.
  long const n = 8;
  exp_sinh_integrator_options options{1e-12};
  auto moments = [&](n_array_view<double, 1> out, double x) {
    // In logarithms, so that the far nodes give 0 rather than inf times 0.
    for (long k = 0; k < out.size(); ++k) out[k] = std::exp(k * std::log(x) - x);
    return true;
  };
  std::vector<double> values(n);
  exp_sinh_integrator_result result{0, {values.data(), n}};
  ASSERT_TRUE(exp_sinh_integrator(options).integrate(result, moments));
  // Component k integrates x^k exp(-x) to k!, from 1 up to 5040, so the allowed error is scaled by
  // the expected value.
  double factorial = 1;
  for (long k = 0; k < n; ++k) {
    if (k > 0) factorial *= k;
    EXPECT_NEAR(values[k], factorial, 1e-12 * factorial) << k;
  }
  // Solving for one component alone shows that its accuracy does not depend on the others sharing
  // the run.
  for (long k : {2L, 5L}) {
    auto single = [&](n_array_view<double, 1> out, double x) {
      out[0] = std::exp(k * std::log(x) - x);
      return true;
    };
    double v = 0;
    exp_sinh_integrator_result r{0, {&v, 1}};
    ASSERT_TRUE(exp_sinh_integrator(options).integrate(r, single));
    EXPECT_NEAR(v, std::tgamma(k + 1.0), 1e-12 * std::tgamma(k + 1.0));
  }
}

TEST(exp_sinh_integrator, failure_at_the_first_node_leaves_the_result_untouched) {
  exp_sinh_integrator_options options{1e-6};
  int calls = 0;
  auto f = [&](n_array_view<double, 1>, double) {
    ++calls;
    return false;
  };
  // The values -3 and -5 cannot be mistaken for a computed result, so any write before the failure
  // would show.
  double value = -3;
  exp_sinh_integrator_result result{-5, {&value, 1}};
  EXPECT_FALSE(exp_sinh_integrator(options).integrate(result, f));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(value, -3);
  EXPECT_EQ(result.error, -5);
}

TEST(exp_sinh_integrator, failure_in_a_later_row_returns_false) {
  exp_sinh_integrator_options options{1e-6};
  int calls = 0;
  auto f = [&](n_array_view<double, 1> out, double x) {
    out[0] = std::exp(-x);
    // Rows 0 and 1 use 13 + 12 = 25 calls, so the 30th is the fifth node of row 2. The count also
    // shows that nothing is evaluated after the refusal.
    return ++calls < 30; // fails in row 2
  };
  double value = 0;
  exp_sinh_integrator_result result{-5, {&value, 1}};
  EXPECT_FALSE(exp_sinh_integrator(options).integrate(result, f));
  EXPECT_EQ(calls, 30);
  EXPECT_EQ(result.error, -5);
}

TEST(exp_sinh_integrator, infinite_value_fails_after_row_two) {
  bassy::panic_recovery_scope scope;
  exp_sinh_integrator_options options{1e-6};
  // Infinite near x = 0.77, a node of row 0.
  auto f = [](n_array_view<double, 1> out, double x) {
    // The node at t = -0.1640625 is about 0.77, so the infinity enters with row 0 and stays in
    // whatever sum contains it. The integrand still returns true, so this must end in a panic, not
    // in the false that a refusal gives.
    out[0] = x > 0.7 && x < 0.8 ? std::numeric_limits<double>::infinity() : std::exp(-x);
    return true;
  };
  double value = 0;
  exp_sinh_integrator_result result{-5, {&value, 1}};
  try {
    exp_sinh_integrator(options).integrate(result, f);
    ADD_FAILURE() << "integrate returned";
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "integrand not finite");
  }
}

TEST(exp_sinh_integrator, zero_tolerance_uses_every_row) {
  exp_sinh_integrator_options options{0};
  std::vector<double> calls;
  auto f = [&](n_array_view<double, 1> out, double x) {
    calls.push_back(x);
    out[0] = 1 / (1 + x * x);
    return true;
  };
  double value = 0;
  exp_sinh_integrator_result result{-5, {&value, 1}};
  ASSERT_TRUE(exp_sinh_integrator(options).integrate(result, f));
  // The integral of 1 / (1 + x^2) over the half-line is pi / 2.
  EXPECT_NEAR(value, 1.5707963267948966, 1e-14);
  EXPECT_GE(result.error, 0.0);
  EXPECT_LT(result.error, 1e-14);
  // The last call lies in row 10.
  auto last_row = row_nodes(10);
  // Exact comparison works because the integrand receives table entries unchanged; finding the
  // last argument in row 10 shows that the final row was reached.
  bool in_last_row = false;
  for (long i = 0; i < last_row.size(); ++i) in_last_row = in_last_row || last_row[i] == calls.back();
  EXPECT_TRUE(in_last_row);
}

TEST(exp_sinh_integrator, no_components) {
  exp_sinh_integrator_options options{1e-6};
  int calls = 0;
  auto f = [&](n_array_view<double, 1>, double) {
    ++calls;
    return true;
  };
  // An empty output view is a valid request for zero components, and the integrand is still
  // called.
  exp_sinh_integrator_result result{0, {}};
  EXPECT_TRUE(exp_sinh_integrator(options).integrate(result, f));
  // With no components there is no error to take a maximum over, so the lowest finite double is
  // left as the estimate.
  EXPECT_EQ(result.error, -DBL_MAX);
  // More than 25 calls means that the run went beyond rows 0 and 1.
  EXPECT_GT(calls, 25);
}

} // namespace
} // namespace telka::numqd
