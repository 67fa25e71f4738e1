#include "glm/objective/glm_aloocv_objective.hpp"

#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "glm/support/glm_problem.hpp"
#include "testing/dense_matrices.hpp"
#include "testing/finite_difference.hpp"

namespace telka::glmj {
namespace {

using glmtest::link_kind;

struct evaluation {
  double value = 0.0;
  n_array<double, 1> gradient;
  n_array<double, 2, linb::symmetric_structure> hessian;
  n_array<double, 1> losses;
  opttr::termination inner_ending = opttr::termination::not_run;
};

// Value, gradient and Hessian of the ALO-CV loss at theta with a fresh state.
evaluation evaluate(glm_aloocv_objective& objective, n_array_view<double const, 1> theta) {
  long q = theta.size();
  evaluation e;
  e.gradient.resize(q);
  e.hessian.resize(q, q);
  auto state = objective.make_evaluation_state();
  EXPECT_TRUE(objective.compute_evaluation_state(theta, state.get()));
  EXPECT_TRUE(objective.compute_value_gradient_hessian(theta, state.get(), e.value, e.gradient, e.hessian.view()));
  e.losses = static_cast<glm_aloocv_evaluation_state&>(*state).loo_loss_vector.cview();
  e.inner_ending = static_cast<glm_aloocv_evaluation_state&>(*state).inner_result.ending;
  return e;
}

struct alo_case {
  link_kind kind;
  bool two_groups;
  long p, n;
  bool quartic = false;
};

// Names the case by its fields: the record's padding bytes would otherwise
// go into the test's name.
void PrintTo(alo_case const& c, std::ostream* out) {
  *out << glmtest::link_kind_name(c.kind) << (c.two_groups ? ", two groups" : "") << ", p=" << c.p << " n=" << c.n
       << (c.quartic ? ", quartic" : "");
}

class aloocv_derivatives : public ::testing::TestWithParam<alo_case> {};

TEST_P(aloocv_derivatives, agree_with_central_differences_of_refitted_losses) {
  auto [kind, two_groups, p, n, quartic] = GetParam();
  auto problem = glmtest::make_problem(kind, p, n, 17, two_groups, quartic);
  auto inner = glmtest::refit_inner_options();
  glm_aloocv_objective objective(inner, *problem.link, *problem.regularizer, problem.x.cview(), problem.y.cview());
  long q = problem.regularizer->num_hyperparameters();
  n_array<double, 1> theta(q);
  for (long r = 0; r < q; ++r) theta[r] = 0.35 + 0.25 * r;
  auto at = evaluate(objective, theta.cview());
  ASSERT_TRUE(std::isfinite(at.value));

  std::vector<evaluation> refits;
  auto value = [&](n_array_view<double const, 1> t) {
    refits.push_back(evaluate(objective, t));
    return refits.back().value;
  };
  auto gradient = [&](n_array_view<double const, 1> t, n_array_view<double, 1> out) {
    refits.push_back(evaluate(objective, t));
    out.assign(refits.back().gradient.cview());
  };
  double const h = 1e-5; // every theta_r is below 1, so each step is h itself
  auto fd_gradient = testkit::gradient(value, theta.cview(), h);
  auto fd_hessian = testkit::hessian_from_gradient(gradient, theta.cview(), h);
  // The noise bound below holds only for inner optima that passed the
  // target test.
  EXPECT_EQ(at.inner_ending, opttr::termination::target_test);
  for (auto const& refit : refits) EXPECT_EQ(refit.inner_ending, opttr::termination::target_test);
  ASSERT_EQ(static_cast<long>(refits.size()), 4 * q);
  // The gradient differences evaluated theta + h e_j and theta - h e_j as
  // refits 2q + 2j and 2q + 2j + 1.
  auto up = [&](long j) -> evaluation const& { return refits[2 * q + 2 * j]; };
  auto down = [&](long j) -> evaluation const& { return refits[2 * q + 2 * j + 1]; };

  double scale = std::max(1.0, std::fabs(at.value));
  // Noise of a difference quotient: an inner optimum whose scaled gradient
  // is below the target tolerance tau is off by about tau in scaled weights,
  // which moves the loss and its gradient (sums over the n losses, linear in
  // that error) by about tau * scale; divided by the step h.
  double noise = inner.target_gradient_tolerance * scale / h;
  for (long j = 0; j < q; ++j) {
    // Truncation h^2 |f'''| / 6, with h^2 f''' the second difference of the
    // analytic gradient along j.
    double truncation = std::fabs(up(j).gradient[j] - 2.0 * at.gradient[j] + down(j).gradient[j]) / 6.0;
    EXPECT_NEAR(at.gradient[j], fd_gradient[j], noise + truncation) << "gradient " << j;
    for (long l = j; l < q; ++l) {
      // The same for gradient l along j, from the analytic Hessian entry.
      double entry_truncation = std::fabs(up(j).hessian(l, j) - 2.0 * at.hessian(l, j) + down(j).hessian(l, j)) / 6.0;
      EXPECT_NEAR(at.hessian(l, j), fd_hessian(l, j), noise + entry_truncation) << "Hessian " << l << "," << j;
    }
  }
  // A meaningful check: the derivatives are not all negligible.
  double size = 0.0;
  for (long j = 0; j < q; ++j) size = std::max(size, std::fabs(at.gradient[j]) + std::fabs(at.hessian(j, j)));
  EXPECT_GT(size, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(links, aloocv_derivatives,
                         ::testing::Values(alo_case{link_kind::squared_error, false, 4, 30},
                                           alo_case{link_kind::squared_error, true, 5, 30},
                                           alo_case{link_kind::softmax_all_rows, false, 3, 40},
                                           alo_case{link_kind::softmax_all_rows, true, 4, 40},
                                           alo_case{link_kind::softmax_with_reference, false, 3, 40},
                                           alo_case{link_kind::softmax_with_reference, true, 4, 40},
                                           alo_case{link_kind::softmax_five_classes, true, 3, 60},
                                           // Third and fourth weight derivatives of the penalty.
                                           alo_case{link_kind::squared_error, true, 4, 30, true},
                                           alo_case{link_kind::softmax_all_rows, true, 3, 40, true},
                                           // Wide models (nD < m): the sample-space terms.
                                           alo_case{link_kind::squared_error, true, 12, 8, true},
                                           alo_case{link_kind::softmax_all_rows, true, 12, 8},
                                           alo_case{link_kind::softmax_with_reference, true, 12, 8}));

// For ridge regression the leave-one-out fit has a closed form, so the ALO
// losses can be compared with n exact refits without observation i.
TEST(aloocv_objective, ridge_losses_equal_exact_leave_one_out_residuals) {
  auto problem = glmtest::make_problem(link_kind::squared_error, 4, 25, 5, true);
  glm_aloocv_objective objective(glmtest::tight_inner_options(), *problem.link, *problem.regularizer, problem.x.cview(),
                                 problem.y.cview());
  n_array<double, 1> theta{0.4, 1.3};
  auto at = evaluate(objective, theta.cview());
  long variables = problem.features + 1, n = problem.n;
  auto const& mapper = static_cast<mdlr::ridge_regularizer const&>(*problem.regularizer).mapper();
  n_array<double, 1> lambda(variables);
  mapper.map(theta.cview(), lambda);
  for (long out = 0; out < n; ++out) {
    // (X X^T + Lambda^2) w = X y over the other observations.
    testkit::dense a(variables, variables), b(variables, 1);
    for (long i = 0; i < n; ++i) {
      if (i == out) continue;
      for (long f = 0; f < variables; ++f) {
        b(f, 0) += problem.x(f, i) * problem.y[i];
        for (long g = 0; g < variables; ++g) a(f, g) += problem.x(f, i) * problem.x(g, i);
      }
    }
    for (long f = 0; f < variables; ++f) a(f, f) += lambda[f] * lambda[f];
    auto w = testkit::multiply(testkit::inverse(a), b);
    double u = 0.0;
    for (long f = 0; f < variables; ++f) u += w(f, 0) * problem.x(f, out);
    double exact = (u - problem.y[out]) * (u - problem.y[out]);
    EXPECT_NEAR(at.losses[out], exact, 1e-9 * exact) << "observation " << out;
  }
}

TEST(aloocv_objective, value_is_the_compensated_sum_of_the_losses) {
  auto problem = glmtest::make_problem(link_kind::softmax_all_rows, 3, 20, 2);
  glm_aloocv_objective objective(glmtest::tight_inner_options(), *problem.link, *problem.regularizer, problem.x.cview(),
                                 problem.y.cview());
  n_array<double, 1> theta{0.8};
  auto at = evaluate(objective, theta.cview());
  double sum = 0.0;
  for (long i = 0; i < at.losses.size(); ++i) sum += at.losses[i];
  EXPECT_NEAR(at.value, sum, 1e-12 * sum);
  ASSERT_EQ(at.losses.size(), 20);
}

TEST(aloocv_objective, warm_start_moves_only_on_rebase) {
  auto problem = glmtest::make_problem(link_kind::squared_error, 3, 15, 4);
  glm_aloocv_objective objective(glmtest::tight_inner_options(), *problem.link, *problem.regularizer, problem.x.cview(),
                                 problem.y.cview());
  long m = problem.regularizer->domain_extent();
  ASSERT_EQ(objective.warm_start_vector().size(), m);
  for (long k = 0; k < m; ++k) EXPECT_EQ(objective.warm_start_vector()[k], 0.0);
  n_array<double, 1> theta{0.5};
  auto state = objective.make_evaluation_state();
  ASSERT_TRUE(objective.compute_evaluation_state(theta.cview(), state.get()));
  for (long k = 0; k < m; ++k) EXPECT_EQ(objective.warm_start_vector()[k], 0.0);
  objective.rebase(theta.cview(), state.get());
  auto const& optimum = static_cast<glm_aloocv_evaluation_state&>(*state).inner_result.x;
  for (long k = 0; k < m; ++k) EXPECT_EQ(objective.warm_start_vector()[k], optimum[k]);
  // A trial point evaluated afterwards leaves the start where it is.
  n_array<double, 1> trial{2.0};
  auto trial_state = objective.make_evaluation_state();
  ASSERT_TRUE(objective.compute_evaluation_state(trial.cview(), trial_state.get()));
  for (long k = 0; k < m; ++k) EXPECT_EQ(objective.warm_start_vector()[k], optimum[k]);
}

TEST(aloocv_objective, an_undefined_inner_start_makes_theta_undefined) {
  auto problem = glmtest::make_problem(link_kind::squared_error, 3, 15, 4);
  problem.y[3] = std::numeric_limits<double>::infinity();
  glm_aloocv_objective objective(glmtest::tight_inner_options(), *problem.link, *problem.regularizer, problem.x.cview(),
                                 problem.y.cview());
  n_array<double, 1> theta{0.5};
  auto state = objective.make_evaluation_state();
  EXPECT_FALSE(objective.compute_evaluation_state(theta.cview(), state.get()));
}

TEST(aloocv_objective, squared_error_keeps_no_link_workspace) {
  auto problem = glmtest::make_problem(link_kind::squared_error, 3, 15, 4);
  glm_aloocv_objective objective(glmtest::tight_inner_options(), *problem.link, *problem.regularizer, problem.x.cview(),
                                 problem.y.cview());
  n_array<double, 1> theta{0.5};
  auto state = objective.make_evaluation_state();
  ASSERT_TRUE(objective.compute_evaluation_state(theta.cview(), state.get()));
  EXPECT_EQ(static_cast<glm_aloocv_evaluation_state&>(*state).loo_link_workspace, nullptr);
}

} // namespace
} // namespace telka::glmj

namespace telka::glmj {
namespace {

// A relative tolerance of 0 can never be met: the inner fit ends when its
// trust region collapses at the optimum, without converging, and its point
// still gives the ALO-CV losses.
TEST(aloocv_objective, an_inner_fit_that_does_not_converge_is_used_at_its_point) {
  auto problem = glmtest::make_problem(glmtest::link_kind::softmax_with_reference, 3, 30, 12);
  auto never = glmtest::tight_inner_options();
  never.relative_value_tolerance = 0.0;
  glm_aloocv_objective stalled(never, *problem.link, *problem.regularizer, problem.x.cview(), problem.y.cview());
  glm_aloocv_objective converging(glmtest::tight_inner_options(), *problem.link, *problem.regularizer,
                                  problem.x.cview(), problem.y.cview());
  n_array<double, 1> theta{0.7};
  auto state = stalled.make_evaluation_state();
  ASSERT_TRUE(stalled.compute_evaluation_state(theta.cview(), state.get()));
  EXPECT_FALSE(static_cast<glm_aloocv_evaluation_state&>(*state).inner_result.converged);
  auto a = evaluate(stalled, theta.cview());
  auto b = evaluate(converging, theta.cview());
  EXPECT_NEAR(a.value, b.value, 1e-9 * b.value);
  EXPECT_NEAR(a.gradient[0], b.gradient[0], 1e-7 * std::max(1.0, std::fabs(b.gradient[0])));
}

// A wide fit's ALO part works in sample space: its memory estimate has no
// inverse factor of the inner Hessian, only the inner fit's two Hessians
// (with the weight-space form the ALO part alone adds a third m x m).
// Wide data works in sample space throughout, the inner fit and the ALO
// part alike: not even a hundredth of one m x m array is counted.
TEST(aloocv_objective, a_wide_estimate_counts_no_weight_by_weight_array) {
  double m = 3.0 * 5001.0, n = 20.0;
  double wide = estimate_aloocv_workspace_bytes(m, 3.0, n, 5001.0, 1.0);
  EXPECT_LT(wide, 8.0 * 0.01 * m * m);
  double tall = estimate_aloocv_workspace_bytes(m, 3.0, m, 5001.0, 1.0);
  EXPECT_GT(tall, 8.0 * 3.0 * m * m);
}

} // namespace
} // namespace telka::glmj
