#include "glm/sparse_objective/aloocv_objective.hpp"

#include <cmath>
#include <memory_resource>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "testing/dense_matrices.hpp"
#include "glm/support/given_features.hpp"
#include "glm/support/sparse_problem.hpp"
#include "testing/finite_difference.hpp"

namespace telka::glmsj {
namespace {

using glmtest::sparse_link;

// One region of a problem: the bookkeeper, the warm start and the objective.
struct region {
  glmtest::sparse_problem problem;
  trno::optimizer_options options = glmtest::sparse_inner_options();
  trno::optimizer inner{options};
  glmc::constraint_bookkeeper bookkeeper;
  glmtest::given_features features;
  n_array<double, 1> warm_start;
  std::unique_ptr<aloocv_objective> objective;

  region(glmtest::sparse_problem p, std::vector<long> on, std::vector<int> signs)
      : problem(std::move(p)), bookkeeper(problem.regularizer->domain_extent()) {
    // Turned on from the last so that the inactive positions stay valid.
    for (long t = static_cast<long>(on.size()) - 1; t >= 0; --t) {
      bookkeeper.flip_inactive_off_to_on(on[static_cast<std::size_t>(t)],
                                         static_cast<signed char>(signs[static_cast<std::size_t>(t)]));
    }
    warm_start = n_array<double, 1>(shape<1>{bookkeeper.num_on()}, 0.0);
    features = glmtest::given_features(problem.xt.cview());
    objective = std::make_unique<aloocv_objective>(warm_start.view(), inner, *problem.link, *problem.regularizer,
                                                   bookkeeper, features.view(), problem.y.cview());
  }
};

struct evaluation {
  bool defined = false;
  double value = 0.0;
  n_array<double, 1> gradient;
  n_array<double, 2, linb::symmetric_structure> hessian;
  n_array<double, 1> losses;
  n_array<double, 1> x;
};

evaluation evaluate(aloocv_objective& f, n_array_view<double const, 1> theta) {
  long k = theta.extent();
  evaluation e;
  e.gradient = n_array<double, 1>(k);
  e.hessian = n_array<double, 2, linb::symmetric_structure>({k, k});
  auto state = f.make_evaluation_state();
  e.defined = f.compute_evaluation_state(theta, state.get()) &&
              f.compute_value_gradient_hessian(theta, state.get(), e.value, e.gradient, e.hessian);
  auto const& s = static_cast<aloocv_evaluation_state const&>(*state);
  e.losses = s.loo_loss_vector.cview();
  e.x = s.x.cview();
  return e;
}

// With the squared error and the signs fixed the inner problem is
// quadratic, so one Newton step is exact: the ALO losses are the exact
// leave-one-out losses of the fit with the same on weights and signs,
//   (2 X X^T + 2 diag(beta^2)) w = 2 X y - alpha^2 s   without sample i.
// A retired state answers with the same weights and losses and holds none
// of its n-long arrays; retiring it again changes nothing.
// The region block holds the copy and then the rotated features it was
// sized for, one after the other; an array it was not sized for still gets
// memory, from elsewhere.
TEST(region_feature_block, carves_the_copy_then_the_rotated_features) {
  long rows = 3, samples = 100, penalized = 2, kept = 48;
  region_feature_block block(rows, samples, penalized * kept, std::pmr::new_delete_resource());
  double const* first = block.storage.data();
  double const* end = first + block.storage.size();
  auto inside = [&](double const* p, long count) { return p >= first && p + count <= end; };
  ASSERT_EQ(block.rows.rows(), rows);
  ASSERT_EQ(block.rows.columns(), samples);
  EXPECT_TRUE(inside(block.rows.data(), rows * samples));
  n_array<double, 2> rotated(block.carver.get());
  rotated.resize(penalized, kept);
  EXPECT_TRUE(inside(rotated.data(), penalized * kept));
  EXPECT_GE(rotated.data(), block.rows.data() + rows * samples);
  n_array<double, 2> beyond(penalized, kept, block.carver.get());
  EXPECT_FALSE(inside(beyond.data(), 1));
  beyond.view() = 1.0;
  EXPECT_EQ(beyond(penalized - 1, kept - 1), 1.0);
}

TEST(sparse_aloocv_objective_test, a_retired_state_keeps_only_its_weights_and_losses) {
  region r(glmtest::make_sparse_problem(sparse_link::squared_error, 5, 30, 3), {0, 2, 5}, {1, -1, 0});
  n_array<double, 1> theta{0.6, 0.9};
  n_array<double, 1> gradient(2);
  n_array<double, 2, linb::symmetric_structure> hessian({2, 2});
  double value = 0.0;
  auto base = r.objective->make_evaluation_state();
  ASSERT_TRUE(r.objective->compute_evaluation_state(theta, base.get()));
  ASSERT_TRUE(r.objective->compute_value_gradient_hessian(theta, base.get(), value, gradient, hessian));
  auto& state = static_cast<aloocv_evaluation_state&>(*base);
  n_array<double, 1> x(state.x.cview()), losses(state.loo_loss_vector.cview());
  ASSERT_EQ(losses.extent(), 30);
  ASSERT_GT(state.predictor_gradient_array.size(), 0);

  for (int round = 0; round < 2; ++round) {
    retire_evaluation_state(state);
    ASSERT_EQ(state.x.extent(), x.extent());
    for (long i = 0; i < x.extent(); ++i) EXPECT_EQ(state.x(i), x(i));
    ASSERT_EQ(state.loo_loss_vector.extent(), losses.extent());
    for (long i = 0; i < losses.extent(); ++i) EXPECT_EQ(state.loo_loss_vector(i), losses(i));
    EXPECT_EQ(state.inner_state, nullptr);
    EXPECT_EQ(state.loo_link_workspace, nullptr);
    EXPECT_EQ(state.leverage_matrix.size(), 0);
    EXPECT_EQ(state.loo_predictor_matrix.size(), 0);
    EXPECT_EQ(state.predictor_gradient_array.size(), 0);
    EXPECT_EQ(state.predictor_hessian_array.size(), 0);
    EXPECT_EQ(state.g_solution_matrix.size(), 0);
    EXPECT_EQ(state.spectrum, nullptr);
  }
}

TEST(sparse_aloocv_objective_test, regression_losses_equal_exact_leave_one_out) {
  auto problem = glmtest::make_sparse_problem(sparse_link::squared_error, 5, 30, 3);
  // Features 0 (+1), 2 (-1), 3 (+1) and the bias (5, no sign).
  std::vector<long> on{0, 2, 3, 5};
  std::vector<int> signs{1, -1, 1, 0};
  region r(std::move(problem), on, signs);
  ASSERT_EQ(std::vector<long>(r.bookkeeper.on_constraint_vector().begin(), r.bookkeeper.on_constraint_vector().end()),
            on);
  n_array<double, 1> theta{0.6, 0.9};
  auto e = evaluate(*r.objective, theta);
  ASSERT_TRUE(e.defined);
  auto const& xt = r.problem.xt;
  auto const& y = r.problem.y;
  long a = 4, n = r.problem.n;
  double alpha2 = 0.36, beta2 = 0.81;
  double total = 0.0;
  for (long out = 0; out < n; ++out) {
    testkit::dense h(a, a), b(a, 1);
    for (long i = 0; i < n; ++i) {
      if (i == out) continue;
      for (long s = 0; s < a; ++s) {
        b(s, 0) += 2.0 * xt(on[s], i) * y(i);
        for (long t = 0; t < a; ++t) h(s, t) += 2.0 * xt(on[s], i) * xt(on[t], i);
      }
    }
    for (long s = 0; s < 3; ++s) {
      h(s, s) += 2.0 * beta2;
      b(s, 0) -= alpha2 * signs[s];
    }
    auto w = testkit::multiply(testkit::inverse(h), b);
    double u = 0.0;
    for (long s = 0; s < a; ++s) u += w(s, 0) * xt(on[s], out);
    double exact = (u - y(out)) * (u - y(out));
    EXPECT_NEAR(e.losses(out), exact, 1e-8 * (1.0 + exact)) << out;
    total += exact;
  }
  EXPECT_NEAR(e.value, total, 1e-8 * total);
}

struct derivative_case {
  sparse_link kind;
  long p, n;
  std::vector<long> on;
  std::vector<int> signs;
};

// The active weights of a case and their signs, "j:+" "j:-" or "j:0" (free).
void print_region(std::vector<long> const& on, std::vector<int> const& signs, std::ostream* out) {
  for (std::size_t k = 0; k < on.size(); ++k)
    *out << " " << on[k] << ":" << (signs[k] > 0 ? "+" : signs[k] < 0 ? "-" : "0");
}

// Names the case by its fields: the vectors' addresses would otherwise go
// into the test's name.
void PrintTo(derivative_case const& c, std::ostream* out) {
  static char const* const links[] = {"squared error", "softmax", "softmax with reference"};
  *out << links[static_cast<int>(c.kind)] << ", p=" << c.p << " n=" << c.n << ",";
  print_region(c.on, c.signs, out);
}

class sparse_aloocv_derivatives : public ::testing::TestWithParam<derivative_case> {};

TEST_P(sparse_aloocv_derivatives, agree_with_central_differences_of_refitted_losses) {
  auto const& c = GetParam();
  region r(glmtest::make_sparse_problem(c.kind, c.p, c.n, 11), c.on, c.signs);
  n_array<double, 1> theta{0.7, 0.8};
  auto at = evaluate(*r.objective, theta);
  ASSERT_TRUE(at.defined);
  auto value = [&](n_array_view<double const, 1> t) { return evaluate(*r.objective, t).value; };
  auto gradient = [&](n_array_view<double const, 1> t, n_array_view<double, 1> out) {
    out.assign(evaluate(*r.objective, t).gradient.cview());
  };
  auto fd_gradient = testkit::gradient(value, theta, 1e-5);
  auto fd_hessian = testkit::hessian_from_gradient(gradient, theta, 1e-5);
  double scale = std::max(1.0, std::fabs(at.value));
  for (long j = 0; j < 2; ++j) {
    EXPECT_NEAR(at.gradient(j), fd_gradient(j), 1e-6 * scale) << j;
    for (long l = j; l < 2; ++l) EXPECT_NEAR(at.hessian(l, j), fd_hessian(l, j), 1e-6 * scale) << l << "," << j;
  }
  EXPECT_GT(std::fabs(at.gradient(0)) + std::fabs(at.gradient(1)), 1e-3);
}

// With p' = 4: class c holds weights 4c .. 4c + 3, the bias last.
INSTANTIATE_TEST_SUITE_P(
    links, sparse_aloocv_derivatives,
    ::testing::Values(derivative_case{sparse_link::squared_error, 4, 30, {0, 2, 4}, {1, -1, 0}},
                      // Classes 0 and 2 only: the biases of all three rows
                      // would make the softmax Hessian singular.
                      derivative_case{sparse_link::softmax_all_rows, 3, 40, {0, 3, 9, 10, 11}, {1, 0, -1, 1, 0}},
                      derivative_case{sparse_link::softmax_with_reference, 3, 40, {1, 3, 4, 6}, {-1, 0, 1, 1}}));

// A regression region takes its leverages from the region's decomposition
// of its features; the same evaluation through the inverse Cholesky factor
// of the inner Hessian (the state computed without the region's spectrum)
// gives the same value, gradient and Hessian up to rounding.
struct spectral_case {
  long p, n;
  std::vector<long> on;
  std::vector<int> signs;
};

void PrintTo(spectral_case const& c, std::ostream* out) {
  *out << "p=" << c.p << " n=" << c.n << ",";
  print_region(c.on, c.signs, out);
}

class sparse_aloocv_spectral_form : public ::testing::TestWithParam<spectral_case> {};

TEST_P(sparse_aloocv_spectral_form, equals_the_factor_form) {
  auto const& c = GetParam();
  region r(glmtest::make_sparse_problem(sparse_link::squared_error, c.p, c.n, 5), c.on, c.signs);
  n_array<double, 1> theta{0.6, 0.9};
  auto& f = *r.objective;
  auto spectral = f.make_evaluation_state();
  ASSERT_TRUE(f.compute_evaluation_state(theta, spectral.get()));
  EXPECT_NE(static_cast<aloocv_evaluation_state const&>(*spectral).spectrum, nullptr);
  auto factor = f.make_evaluation_state();
  cost_objective inner(f.loss_link, f.regularizer, f.region_block.rows.cview(), f.target_vector, f.descriptor, theta);
  ASSERT_TRUE(compute_initial_evaluation_state(static_cast<aloocv_evaluation_state&>(*factor), inner, r.inner,
                                               r.warm_start.cview()));
  EXPECT_EQ(static_cast<aloocv_evaluation_state const&>(*factor).spectrum, nullptr);

  double values[2];
  n_array<double, 1> gradients[2] = {n_array<double, 1>(2), n_array<double, 1>(2)};
  n_array<double, 2, linb::symmetric_structure> hessians[2] = {n_array<double, 2, linb::symmetric_structure>({2, 2}),
                                                               n_array<double, 2, linb::symmetric_structure>({2, 2})};
  optj::evaluation_state* states[2] = {spectral.get(), factor.get()};
  for (int k = 0; k < 2; ++k)
    ASSERT_TRUE(f.compute_value_gradient_hessian(theta, states[k], values[k], gradients[k], hessians[k]));
  EXPECT_NEAR(values[0], values[1], 1e-10 * std::fabs(values[1]));
  double gradient_scale = std::fabs(gradients[1](0)) + std::fabs(gradients[1](1));
  double hessian_scale = std::fabs(hessians[1](0, 0)) + std::fabs(hessians[1](1, 0)) + std::fabs(hessians[1](1, 1));
  EXPECT_GT(gradient_scale, 0.0);
  for (long j = 0; j < 2; ++j) {
    EXPECT_NEAR(gradients[0](j), gradients[1](j), 1e-10 * gradient_scale) << j;
    for (long l = j; l < 2; ++l) EXPECT_NEAR(hessians[0](l, j), hessians[1](l, j), 1e-10 * hessian_scale) << l << j;
  }
}

// The bias is weight p.
INSTANTIATE_TEST_SUITE_P(
    regions, sparse_aloocv_spectral_form,
    ::testing::Values(spectral_case{3, 20, {1}, {1}},                                        // a = 1
                      spectral_case{5, 30, {0, 2, 3, 5}, {1, -1, 1, 0}},                     // a few, with the bias
                      spectral_case{5, 30, {0, 1, 4}, {-1, 1, 1}},                           // a few, no bias
                      spectral_case{7, 8, {0, 1, 2, 3, 4, 5, 7}, {1, -1, 1, 1, -1, 1, 0}},   // a = n - 1, with it
                      spectral_case{7, 8, {0, 1, 2, 3, 4, 5, 6}, {1, 1, -1, 1, -1, 1, 1}})); // a = n - 1, without

TEST(sparse_aloocv_objective_test, no_regularized_weight_is_flat) {
  region r(glmtest::make_sparse_problem(sparse_link::squared_error, 3, 20, 4), {3}, {0});
  n_array<double, 1> theta{0.5, 0.5};
  auto e = evaluate(*r.objective, theta);
  ASSERT_TRUE(e.defined);
  EXPECT_EQ(e.gradient(0), 0.0);
  EXPECT_EQ(e.gradient(1), 0.0);
  EXPECT_EQ(e.hessian(0, 0), 0.0);
  EXPECT_EQ(e.hessian(1, 0), 0.0);
  EXPECT_EQ(e.hessian(1, 1), 0.0);
  // The intercept alone: its leave-one-out prediction is the mean of the
  // other targets.
  long n = r.problem.n;
  double sum = 0.0;
  for (long i = 0; i < n; ++i) sum += r.problem.y(i);
  for (long i = 0; i < n; ++i) {
    double u = (sum - r.problem.y(i)) / static_cast<double>(n - 1);
    EXPECT_NEAR(e.losses(i), (u - r.problem.y(i)) * (u - r.problem.y(i)), 1e-10) << i;
  }
  EXPECT_EQ(r.objective->num_constraints(), 0);
}

TEST(sparse_aloocv_objective_test, nothing_on) {
  region r(glmtest::make_sparse_problem(sparse_link::softmax_with_reference, 3, 12, 4), {}, {});
  n_array<double, 1> theta{0.5, 0.5};
  auto e = evaluate(*r.objective, theta);
  ASSERT_TRUE(e.defined);
  // Every class at predictor 0.
  EXPECT_NEAR(e.value, 12 * std::log(3.0), 1e-12);
}

TEST(sparse_aloocv_objective_test, rebase_moves_the_warm_start_and_constraints_follow_the_solution) {
  region r(glmtest::make_sparse_problem(sparse_link::squared_error, 4, 30, 8), {0, 1, 3}, {1, -1, 1});
  n_array<double, 1> theta{0.4, 0.7};
  auto state = r.objective->make_evaluation_state();
  ASSERT_TRUE(r.objective->compute_evaluation_state(theta, state.get()));
  auto const& x = static_cast<aloocv_evaluation_state const&>(*state).x;
  EXPECT_EQ(r.warm_start(0), 0.0);
  r.objective->rebase(theta, state.get());
  for (long i = 0; i < 3; ++i) EXPECT_EQ(r.warm_start(i), x(i));

  ASSERT_EQ(r.objective->num_constraints(), 3);
  n_array<double, 1> values(3);
  ASSERT_TRUE(r.objective->compute_constraint_value(values, state.get(), theta));
  EXPECT_EQ(values(0), x(0));
  EXPECT_EQ(values(1), -x(1));
  EXPECT_EQ(values(2), x(2));
}

// Feature 2 a copy of feature 0. With both on and the same sign the ridge
// splits the weight evenly, and the fit is that of feature 0 alone at the
// ridge hyperparameter beta / sqrt(2) (alpha^2 w + beta^2 w^2 / 2 for the
// total weight w): same losses, and d/dbeta of the value is that of the
// single-feature region divided by sqrt(2). Where 4 beta^2, the curvature
// along the split, lies below the rounding of the Hessian the split is not
// determined by the ridge, but no prediction depends on it: the split is
// settled even and theta stays defined, with the single feature's losses.
TEST(sparse_aloocv_objective_test, a_repeated_feature_is_defined_where_the_ridge_resolves_the_split) {
  auto problem = glmtest::make_sparse_problem(sparse_link::squared_error, 3, 30, 3);
  auto single_problem = problem;
  for (long i = 0; i < problem.n; ++i) problem.xt(2, i) = problem.xt(0, i);
  region both(std::move(problem), {0, 2, 3}, {1, 1, 0});
  region single(std::move(single_problem), {0, 3}, {1, 0});
  double const alpha = 0.3;
  for (double beta : {0.5, 0.05, 1e-3, 1e-8, 1e-9, 1e-10, 1e-12, 1e-13}) {
    SCOPED_TRACE(beta);
    n_array<double, 1> theta{alpha, beta};
    n_array<double, 1> single_theta{alpha, beta / std::sqrt(2.0)};
    auto e = evaluate(*both.objective, theta);
    auto s = evaluate(*single.objective, single_theta);
    ASSERT_TRUE(e.defined);
    ASSERT_TRUE(s.defined);
    EXPECT_NEAR(e.x(0), e.x(1), 1e-9 * std::fabs(s.x(0)));
    EXPECT_NEAR(e.x(0) + e.x(1), s.x(0), 1e-9 * std::fabs(s.x(0)));
    EXPECT_NEAR(e.value, s.value, 1e-10 * s.value);
    EXPECT_NEAR(e.gradient(0), s.gradient(0), 1e-7 * (1.0 + std::fabs(s.gradient(0))));
    EXPECT_NEAR(e.gradient(1), s.gradient(1) / std::sqrt(2.0), 1e-7 * (1.0 + std::fabs(s.gradient(1))));
  }
}

// A problem of two classes with a row of weights per class: the three-class
// problem's labels 1 and 2 merged, every feature weight regularized and the
// bias free in the first row only (the second row's bias stays off).
glmtest::sparse_problem make_two_class_problem(long p, long n, unsigned seed) {
  auto problem = glmtest::make_sparse_problem(sparse_link::softmax_all_rows, p, n, seed);
  problem.classes = 2;
  problem.link = std::make_shared<mdll::multinomial_logistic_loss_link>(2, 0);
  problem.rows = problem.link->domain_extent();
  for (long i = 0; i < n; ++i) problem.y(i) = problem.y(i) > 0.5 ? 1.0 : 0.0;
  std::vector<mdlspc::variable_mapper::projection> projections;
  for (long j = 0; j < problem.rows * problem.variables(); ++j) {
    if (j % problem.variables() == p) projections.emplace_back(mdlspc::variable_mapper::fixed_projection{0.0});
    else projections.emplace_back(mdlspc::variable_mapper::variable_projection{0});
  }
  problem.regularizer = std::make_shared<mdlsr::pseudo_elastic_net_regularizer>(mdlspc::variable_mapper(projections));
  return problem;
}

// Feature 0 on in both rows with opposite signs: the loss and the lasso
// term are unchanged by adding the same amount to both weights, so only the
// ridge fixes that shift, at w_0 = -w_1. As beta goes to 0 the ridge's
// curvature along the shift, 2 beta^2, vanishes below the rounding of the
// Hessian: whether the inner subproblem then finishes or stalls (theta
// undefined) is decided by the rounding of the library's kernels. Neither
// outcome may fail the computation or write anything, and where the fit
// finishes its weights are settled at the ridge's minimum along the shift,
// where the ALO-CV loss, which the shift does not change, is finite.
TEST(sparse_aloocv_objective_test, both_class_rows_of_a_feature_leave_the_shift_to_the_ridge) {
  auto problem = make_two_class_problem(1, 60, 0);
  long const v = problem.variables();
  region r(std::move(problem), {0, 1, v}, {1, 0, -1});
  double const alpha = 1.0;
  for (double beta : {0.5, 0.05}) {
    SCOPED_TRACE(beta);
    n_array<double, 1> theta{alpha, beta};
    auto e = evaluate(*r.objective, theta);
    ASSERT_TRUE(e.defined);
    EXPECT_GT(e.x(0), 0.0);
    EXPECT_NEAR(e.x(0), -e.x(2), 1e-9 * e.x(0));
  }
  // From a zero warm start each of these inner fits once failed the
  // computation in its subproblem.
  bassy::panic_recovery_scope scope;
  for (double beta : {1e-10, 1e-12, -2.6e-15, 0.0}) {
    SCOPED_TRACE(beta);
    n_array<double, 1> theta{alpha, beta};
    r.warm_start.assign(n_array<double, 1>(shape<1>{3}, 0.0));
    ::testing::internal::CaptureStdout();
    evaluation e;
    EXPECT_NO_THROW(e = evaluate(*r.objective, theta));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    if (!e.defined) continue;
    EXPECT_TRUE(std::isfinite(e.value));
    EXPECT_GT(e.x(0), 0.0);
    // At the ridge's minimum along the shift, as the fits at larger beta.
    EXPECT_NEAR(e.x(0), -e.x(2), 1e-9 * e.x(0));
  }
}

// The same region at a small ridge penalty, from a warm start far off the
// minimum along the shift. The gradient along the shift is 4 beta^2 times
// the distance from it, below the inner fit's target, so the fit ends far
// along it (both weights near 200, where the minimum has them at +-2.76)
// and passes its gradient test there. The derivatives of the solution,
// formed as if it were the minimum, were then of the order of that distance
// over beta (once an ALO curvature of -7e5 that no step could follow). The
// evaluation settles the shift, at the minimum's own split: the weights sum
// to 0, and theta is defined with the evaluation of the fit from the
// minimum's split.
TEST(sparse_aloocv_objective_test, a_shift_the_inner_fit_leaves_unsettled_is_settled) {
  auto problem = make_two_class_problem(1, 60, 0);
  long const v = problem.variables();
  region r(std::move(problem), {0, 1, v}, {1, 0, -1});
  n_array<double, 1> start{1.0, 0.05};
  auto minimum = evaluate(*r.objective, start);
  ASSERT_TRUE(minimum.defined);
  n_array<double, 1> theta{1.0, 3e-7};

  r.warm_start.assign(n_array<double, 1>{100.0, 0.0, 1000.0});
  auto shifted = evaluate(*r.objective, theta);
  ASSERT_TRUE(shifted.defined);
  EXPECT_NEAR(shifted.x(0) + shifted.x(2), 0.0, 1e-12 * shifted.x(0));

  r.warm_start.assign(minimum.x.cview());
  auto settled = evaluate(*r.objective, theta);
  ASSERT_TRUE(settled.defined);
  EXPECT_NEAR(settled.x(0) + settled.x(2), 0.0, 1e-12 * settled.x(0));
  EXPECT_NEAR(shifted.value, settled.value, 1e-9 * settled.value);
  for (long i = 0; i < 2; ++i)
    EXPECT_NEAR(shifted.gradient(i), settled.gradient(i), 1e-6 * (1.0 + std::fabs(settled.gradient(i))));
}

// With a row per class, feature 0 on in both rows at opposite signs and
// settled (w_1 = -w_0) predicts as one row with the reference class fixed
// at 0 and weight d = w_0 - w_1: the lasso term alpha^2 (|w_0| + |w_1|) is
// alpha^2 |d| and the ridge term beta^2 (w_0^2 + w_1^2) is (beta^2 / 2) d^2.
// So the ALO-CV loss of the two-row region at (alpha, beta) is that of the
// one-row region at (alpha, beta / sqrt(2)), with dL/dbeta scaled by
// 1 / sqrt(2), down to ridge hyperparameters where the two-row inner
// Hessian has curvature 2 beta^2 = 2e-14 along the shift.
TEST(sparse_aloocv_objective_test, both_class_rows_at_opposite_signs_equal_one_row_against_a_reference) {
  auto problem = make_two_class_problem(1, 60, 0);
  long const v = problem.variables();
  auto reference = problem;
  reference.link = std::make_shared<mdll::multinomial_logistic_loss_link>(2, 1);
  reference.rows = 1;
  std::vector<mdlspc::variable_mapper::projection> projections;
  projections.emplace_back(mdlspc::variable_mapper::variable_projection{0});
  projections.emplace_back(mdlspc::variable_mapper::fixed_projection{0.0});
  reference.regularizer =
      std::make_shared<mdlsr::pseudo_elastic_net_regularizer>(mdlspc::variable_mapper(projections));
  region both(std::move(problem), {0, 1, v}, {1, 0, -1});
  region one(std::move(reference), {0, 1}, {1, 0});
  for (double beta : {0.5, 0.05, 1e-3, 1e-5, 1e-7}) {
    SCOPED_TRACE(beta);
    n_array<double, 1> theta{1.0, beta};
    n_array<double, 1> mapped{1.0, beta / std::sqrt(2.0)};
    auto e = evaluate(*both.objective, theta);
    auto f = evaluate(*one.objective, mapped);
    ASSERT_TRUE(e.defined);
    ASSERT_TRUE(f.defined);
    EXPECT_NEAR(e.x(0) - e.x(2), f.x(0), 1e-7 * f.x(0));
    EXPECT_NEAR(e.value, f.value, 1e-9 * f.value);
    EXPECT_NEAR(e.gradient(0), f.gradient(0), 1e-6 * (1.0 + std::fabs(f.gradient(0))));
    EXPECT_NEAR(e.gradient(1), f.gradient(1) / std::sqrt(2.0), 1e-6 * (1.0 + std::fabs(f.gradient(1))));
    EXPECT_NEAR(e.hessian(1, 1), f.hessian(1, 1) / 2.0, 1e-5 * (1.0 + std::fabs(f.hessian(1, 1))));
  }
}

// The failure text and line of an evaluation that fails, with what it
// wrote to standard output.
struct failure {
  std::string what;
  std::string line;
  std::string output;
};

failure failure_of(aloocv_objective& f, n_array_view<double const, 1> theta) {
  failure result;
  bassy::panic_recovery_scope scope;
  auto state = f.make_evaluation_state();
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  try {
    f.compute_evaluation_state(theta, state.get());
  } catch (bassy::panic_error const& e) {
    result.what = e.what();
  }
  result.output = ::testing::internal::GetCapturedStdout();
  result.line = ::testing::internal::GetCapturedStderr();
  return result;
}

TEST(sparse_aloocv_objective_test, a_failed_inner_fit_fails_the_evaluation) {
  std::string const path = "src/glm/sparse_objective/aloocv_evaluation_state_computation:";
  region r(glmtest::make_sparse_problem(sparse_link::squared_error, 3, 20, 2), {0, 3}, {1, 0});
  n_array<double, 1> theta{0.5, 0.5};

  // An undefined start: the optimizer's exception is reported first.
  r.warm_start(0) = std::nan("");
  auto undefined = failure_of(*r.objective, theta);
  EXPECT_EQ(undefined.what, "optimization failure");
  EXPECT_EQ(undefined.output, "error: optimizer_undefined_error\n");
  EXPECT_EQ(undefined.line, path + "121 panic: optimization failure\n");

  // A target test that passes while the acceptable one cannot: the fit ends
  // short of the acceptable gradient.
  r.warm_start(0) = 0.0;
  r.options.termination.acceptable_gradient_tolerance = 0.0;
  r.options.termination.target_gradient_tolerance = 1e300;
  auto short_fit = failure_of(*r.objective, theta);
  EXPECT_EQ(short_fit.what, "optimization failure");
  EXPECT_EQ(short_fit.output, "");
  EXPECT_EQ(short_fit.line, path + "117 panic: optimization failure\n");
}

} // namespace
} // namespace telka::glmsj
