#include "gaussian_process/posterior_approx/posterior_evaluator.hpp"

#include <cmath>
#include <limits>
#include <memory_resource>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory/scoped_allocator.hpp"
#include "gaussian_process/posterior_approx/approximation_memory_error.hpp"
#include "gaussian_process/posterior_approx/bad_optimum_error.hpp"
#include "gaussian_process/posterior_approx/bracketer.hpp"
#include "gaussian_process/posterior_approx/separable_fit.hpp"
#include "small_problem.hpp"

namespace telka::gprpx {
namespace {

using testing::mode_search;
using testing::small_problem;

// K + eta I of the small problem in full storage, and its inverse by
// Gauss-Jordan elimination: an independent route to G.
std::vector<double> dense_inverse_k_eta(small_problem const& t, double l, double eta) {
  long n = 12;
  std::vector<double> a(n * n), inv(n * n, 0.0);
  for (long i = 0; i < n; ++i) {
    for (long j = 0; j < n; ++j) {
      double d = t.x(0, i) - t.x(0, j);
      a[i + j * n] = std::exp(-d * d / (2 * l * l)) + (i == j ? eta : 0.0);
    }
    inv[i + i * n] = 1.0;
  }
  for (long c = 0; c < n; ++c) {
    double pivot = a[c + c * n];
    for (long j = 0; j < n; ++j) {
      a[c + j * n] /= pivot;
      inv[c + j * n] /= pivot;
    }
    for (long r = 0; r < n; ++r) {
      if (r == c) continue;
      double f = a[r + c * n];
      for (long j = 0; j < n; ++j) {
        a[r + j * n] -= f * a[c + j * n];
        inv[r + j * n] -= f * inv[c + j * n];
      }
    }
  }
  return inv;
}

// Everything an evaluator needs, around the mode of the small problem.
struct evaluator_setup {
  small_problem t;
  mode_search s;
  bracketer_result bracket;
  monotonic_transformer transformer;
  std::pmr::monotonic_buffer_resource buffer;
  memmg::managed_ptr<gprcv::covariance_function_workspace> covariance{&buffer};
  gprpt::value_workspace ws;
  n_array<double, 1> nodes = n_array<double, 1>(75L);
  n_array<double, 2> samples = n_array<double, 2>(75, 2);
  n_array<double, 1> reference_values;
  reference_evaluation reference;
  posterior_evaluation_auxiliaries_list list;

  explicit evaluator_setup(long p) : t(p), s(t), reference_values(2 * p + 1) {
    bracketer_options options{1e-3};
    bracketer(options).bracket_posterior(bracket, t.problem, s.mode, s.lp_mode, s.v, s.eigenvalues,
                                         s.lp_mode - bracket_log_density_drop);
    transformer = monotonic_transformer(s.mode, s.v, bracket.ends);
    gprpt::setup_value_workspace(ws, covariance, &buffer, t.problem);
    fit_separable_posterior_approximation(samples, nodes, ws, transformer, t.problem, s.lp_mode);
    reference.auxiliaries = reference_values.view();
    fill_reference_evaluation(reference, s.result, t.problem);
  }

  posterior_evaluator evaluator(double memory_limit_bytes = std::numeric_limits<double>::infinity()) {
    return posterior_evaluator(list, ws, transformer, t.problem, reference, nodes.cview(), samples.cview(),
                               memory_limit_bytes);
  }
};

// S^2, beta and the scales of beta against a dense inverse of K_eta: with
// the constant regressor A = 1^T G 1, beta = 1^T G y / A and the scale
// sqrt(S^2 / A), S^2 = y^T G y - A beta^2.
TEST(evaluate_auxillary_interpolants, agrees_with_the_dense_generalized_least_squares) {
  for (long p : {0L, 1L}) {
    small_problem t(p);
    std::pmr::monotonic_buffer_resource buffer;
    memmg::managed_ptr<gprcv::covariance_function_workspace> covariance(&buffer);
    gprpt::value_workspace ws;
    gprpt::setup_value_workspace(ws, covariance, &buffer, t.problem);
    double l = 1.3, eta = 0.07;
    ASSERT_TRUE(gprpt::compute_value_workspace(ws, t.problem, l, eta));
    n_array<double, 1> out(2 * p + 1);
    evaluate_auxillary_interpolants(out.view(), ws, t.problem);
    auto g = dense_inverse_k_eta(t, l, eta);
    double ygy = 0, ogy = 0, ogo = 0;
    for (long i = 0; i < 12; ++i) {
      for (long j = 0; j < 12; ++j) {
        ygy += t.y(i) * g[i + 12 * j] * t.y(j);
        ogy += g[i + 12 * j] * t.y(j);
        ogo += g[i + 12 * j];
      }
    }
    if (p == 0) {
      EXPECT_NEAR(out[0], ygy, 1e-10 * ygy);
    } else {
      double beta = ogy / ogo, s2 = ygy - ogo * beta * beta;
      EXPECT_NEAR(out[0], s2, 1e-10 * s2);
      EXPECT_NEAR(out[1], beta, 1e-10 * std::fabs(beta));
      EXPECT_NEAR(out[2], std::sqrt(s2 / ogo), 1e-10 * std::sqrt(s2 / ogo));
    }
  }
}

class posterior_evaluator_test : public ::testing::TestWithParam<long> {};

// At the centre the ratio is 1 and every auxiliary equals the mode's; at
// other points the ratio is the density over the separable factor and the
// auxiliaries are relative to the mode's; the surpluses subtract the given
// interpolant values, the error is the larger of the density-weighted
// auxiliary surpluses and the separable-weighted ratio surplus; one record
// per call keeps ratio, L and S^2 (and R^T) of each point.
TEST_P(posterior_evaluator_test, evaluates_ratio_and_relative_auxiliaries) {
  long p = GetParam();
  evaluator_setup f(p);
  auto e = f.evaluator();
  long r = 2 * p + 2;
  EXPECT_EQ(e.num_dims(), 2);
  EXPECT_EQ(e.range_extent(), r);

  double centre[2] = {0.5, 0.5};
  n_array<double, 2> surpluses(r, 1), values({r, 1L}, 0.0);
  n_array<double, 1> errors(1L);
  e.compute_surpluses_and_errors(surpluses.view(), errors.view(), n_array_view<double const, 2>(centre, 2, 1),
                                 values.cview());
  EXPECT_NEAR(surpluses(0, 0), 1.0, 1e-6);
  for (long i = 1; i < r; ++i) EXPECT_NEAR(surpluses(i, 0), 1.0, 1e-6) << i;
  ASSERT_EQ(f.list.size(), 1u);

  double points[6] = {0.2, 0.7, 0.5, 0.9, 0.85, 0.1};
  n_array<double, 2> current(r, 3);
  for (long j = 0; j < 3; ++j) {
    for (long i = 0; i < r; ++i) current(i, j) = 0.1 * static_cast<double>(i + 1) - 0.05 * static_cast<double>(j);
  }
  surpluses.resize(r, 3);
  errors.resize(3);
  e.compute_surpluses_and_errors(surpluses.view(), errors.view(), n_array_view<double const, 2>(points, 2, 3),
                                 current.cview());
  ASSERT_EQ(f.list.size(), 2u);
  auto const& record = f.list.back();
  ASSERT_EQ(record.ratios.size(), 3);
  EXPECT_EQ(record.cholesky_factors.rows(), 78);
  EXPECT_EQ(record.rt_factors.rows(), p * (p + 1) / 2);
  for (long j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    n_array_view<double const, 1> w(points + 2 * j, 2);
    double u[2];
    f.transformer.to_canonical_point(n_array_view<double, 1>(u, 2), w);
    double density = std::exp(f.t.log_posterior(u[0], u[1]) - f.s.lp_mode);
    double s = compute_separable_factor(f.nodes.cview(), f.samples.cview(), w);
    double ratio = density / s;
    EXPECT_NEAR(record.ratios[j], ratio, 1e-12 * ratio);
    EXPECT_NEAR(surpluses(0, j), ratio - current(0, j), 1e-12 * ratio);
    ASSERT_TRUE(gprpt::compute_value_workspace(f.ws, f.t.problem, std::exp(u[0]), std::exp(u[1])));
    n_array<double, 1> a(2 * p + 1);
    evaluate_auxillary_interpolants(a.view(), f.ws, f.t.problem);
    double error = std::fabs(s * (ratio - current(0, j)));
    for (long i = 0; i < 2 * p + 1; ++i) {
      double expected = a[i] / f.reference.auxiliaries[i] - current(1 + i, j);
      EXPECT_NEAR(surpluses(1 + i, j), expected, 1e-12 * (1 + std::fabs(expected)));
      error = std::max(error, std::fabs(expected * density));
    }
    EXPECT_NEAR(errors[j], error, 1e-12 * error);
    EXPECT_DOUBLE_EQ(record.s_squared[j], f.ws.s_squared);
    for (long k = 0; k < 78; ++k) EXPECT_EQ(record.cholesky_factors(k, j), f.ws.l.data()[k]);
    if (p > 0) {
      EXPECT_EQ(record.rt_factors(0, j), f.ws.rt.data()[0]);
    }
  }
}

// A call with no points still leaves its record, so that records and calls
// stay aligned.
TEST_P(posterior_evaluator_test, an_empty_call_leaves_an_empty_record) {
  evaluator_setup f(GetParam());
  auto e = f.evaluator();
  long r = e.range_extent();
  e.compute_surpluses_and_errors(n_array_view<double, 2>(nullptr, r, 0), n_array_view<double, 1>(nullptr, 0),
                                 n_array_view<double const, 2>(nullptr, 2, 0),
                                 n_array_view<double const, 2>(nullptr, r, 0));
  ASSERT_EQ(f.list.size(), 1u);
  EXPECT_EQ(f.list.front().ratios.size(), 0);
}

// The points of a call and of the records before it are counted against the
// memory limit before anything is evaluated: a call that fits is evaluated,
// the one that would pass the limit fails with the total and leaves the
// list as it was.
TEST_P(posterior_evaluator_test, refuses_a_call_beyond_the_memory_limit) {
  long p = GetParam();
  evaluator_setup f(p);
  long n = 12;
  auto e = f.evaluator(approximation_bytes(3, n, p));
  long r = e.range_extent();
  double two[4] = {0.5, 0.5, 0.25, 0.5};
  n_array<double, 2> surpluses(r, 2), values({r, 2L}, 0.0);
  n_array<double, 1> errors(2L);
  e.compute_surpluses_and_errors(surpluses.view(), errors.view(), n_array_view<double const, 2>(two, 2, 2),
                                 values.cview());
  ASSERT_EQ(f.list.size(), 1u);
  try {
    e.compute_surpluses_and_errors(surpluses.view(), errors.view(), n_array_view<double const, 2>(two, 2, 2),
                                   values.cview());
    FAIL() << "no approximation_memory_error";
  } catch (approximation_memory_error const& error) {
    EXPECT_EQ(error.points, 4);
    EXPECT_EQ(error.bytes, approximation_bytes(4, n, p));
  }
  EXPECT_EQ(f.list.size(), 1u);
}

// The count grows with the points and, through the surplus matrix, with
// their square: per point the auxiliaries and intermediates of the factor,
// and 8 bytes of value and 8 of column index per entry of a lower triangle.
TEST(approximation_bytes, counts_the_points_and_the_surplus_matrix) {
  long n = 10, p = 0;
  double per_point = approximation_bytes(1, n, p) - 16.0;
  EXPECT_GT(per_point, 8.0 * (3 * 55));
  for (long g : {1L, 100L, 50000L}) {
    double triangle = static_cast<double>(g) * static_cast<double>(g + 1) / 2;
    EXPECT_DOUBLE_EQ(approximation_bytes(g, n, p), static_cast<double>(g) * per_point + 16.0 * triangle) << g;
  }
}

INSTANTIATE_TEST_SUITE_P(regressors, posterior_evaluator_test, ::testing::Values(0L, 1L));

// A point above the mode's level by more than 0.001 aborts with the point
// and the improvement; one above it by less is accepted with its ratio a
// little over 1.
TEST(posterior_evaluator, reports_a_better_point_than_the_mode) {
  evaluator_setup f(1);
  double centre[2] = {0.5, 0.5};
  n_array<double, 2> surpluses(4, 1), values({4L, 1L}, 0.0);
  n_array<double, 1> errors(1L);
  double lp = f.reference.value;
  f.reference.value = lp - 0.0005;
  f.evaluator().compute_surpluses_and_errors(surpluses.view(), errors.view(),
                                             n_array_view<double const, 2>(centre, 2, 1), values.cview());
  EXPECT_NEAR(surpluses(0, 0), std::exp(0.0005), 1e-9);
  f.reference.value = lp - 0.01;
  try {
    f.evaluator().compute_surpluses_and_errors(surpluses.view(), errors.view(),
                                               n_array_view<double const, 2>(centre, 2, 1), values.cview());
    FAIL();
  } catch (bad_optimum_error const& e) {
    EXPECT_NEAR(e.improvement, 0.01, 1e-9);
    ASSERT_EQ(e.point.size(), 2);
    EXPECT_DOUBLE_EQ(e.point[0], f.s.mode[0]);
    EXPECT_DOUBLE_EQ(e.point[1], f.s.mode[1]);
  }
}

// Where the kernel matrix cannot be factored the density is 0: the ratio
// surplus is minus the interpolant, the auxiliary surpluses 0, the error the
// separable-weighted interpolant, and the kept values zeros.
TEST(posterior_evaluator, an_undefined_point_counts_as_density_zero) {
  evaluator_setup f(1);
  // Identity directions and a rectangle whose corner (1, 0) is the point
  // (10.3, -40), far beyond the points' spread with almost no noise.
  double mode[2] = {0.3, -20.0}, v[4] = {1, 0, 0, 1};
  monotonic_transformer wide(n_array_view<double const, 1>(mode, 2), n_array_view<double const, 2>(v, 2, 2),
                             bracket{-1.0, 10.0, -20.0, 1.0});
  ASSERT_TRUE(std::isnan(f.t.log_posterior(10.3, -40.0)));
  posterior_evaluator e(f.list, f.ws, wide, f.t.problem, f.reference, f.nodes.cview(), f.samples.cview());
  double corner[2] = {1.0, 0.0};
  n_array<double, 2> surpluses(4, 1), values(4, 1);
  for (long i = 0; i < 4; ++i) values(i, 0) = 0.25 + i;
  n_array<double, 1> errors(1L);
  e.compute_surpluses_and_errors(surpluses.view(), errors.view(), n_array_view<double const, 2>(corner, 2, 1),
                                 values.cview());
  EXPECT_EQ(surpluses(0, 0), -0.25);
  for (long i = 1; i < 4; ++i) EXPECT_EQ(surpluses(i, 0), 0.0);
  double s = compute_separable_factor(f.nodes.cview(), f.samples.cview(), n_array_view<double const, 1>(corner, 2));
  EXPECT_DOUBLE_EQ(errors[0], std::fabs(s * 0.25));
  auto const& record = f.list.back();
  EXPECT_EQ(record.ratios[0], 0.0);
  EXPECT_EQ(record.s_squared[0], 0.0);
  for (long k = 0; k < 78; ++k) EXPECT_EQ(record.cholesky_factors(k, 0), 0.0);
  EXPECT_EQ(record.rt_factors(0, 0), 0.0);
}

// Records follow the grid's subgrids (by level sum, then levels from
// dimension 1), each found by its creation index; a record whose subgrid the
// grid did not keep is dropped.
TEST(rearrange_posterior_evaluation_auxiliaries, puts_the_records_in_grid_order) {
  struct made_subgrid {
    long level0, level1, creation_index, points;
  };
  sgdi::grid g;
  for (made_subgrid m : {made_subgrid{1, 1, 0, 1}, made_subgrid{2, 1, 1, 2}, made_subgrid{1, 2, 3, 2},
                         made_subgrid{3, 1, 4, 2}}) {
    sgdi::subgrid u;
    u.creation_index = m.creation_index;
    u.levels = n_array<long, 1>(2L);
    u.levels[0] = m.level0;
    u.levels[1] = m.level1;
    u.refinements = n_array<long, 2>({2L, m.points}, 0L);
    u.surpluses = n_array<double, 2>({1L, m.points}, 0.0);
    g.add_subgrid(std::move(u));
  }
  posterior_evaluation_auxiliaries_list list;
  for (long call = 0; call < 5; ++call) {
    posterior_evaluation_auxiliaries record;
    long points = call == 0 ? 1 : 2;
    record.ratios = n_array<double, 1>({points}, static_cast<double>(call));
    record.cholesky_factors = n_array<double, 2>({3L, points}, 10.0 + static_cast<double>(call));
    list.push_back(std::move(record));
  }
  rearrange_posterior_evaluation_auxiliaries(list, g);
  std::vector<double> order;
  for (auto const& record : list) {
    order.push_back(record.ratios[0]);
    EXPECT_EQ(record.cholesky_factors(2, record.ratios.size() - 1), 10.0 + record.ratios[0]);
  }
  // Grid order (1, 1), (1, 2), (2, 1), (3, 1): calls 0, 3, 1, 4; call 2 was
  // not kept.
  EXPECT_EQ(order, (std::vector<double>{0.0, 3.0, 1.0, 4.0}));
}

} // namespace
} // namespace telka::gprpx
