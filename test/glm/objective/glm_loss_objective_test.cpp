/*
 * Checks a GLM objective's value, gradient and Hessian against central differences and against a
 * sum written out by hand, then its answers before hyperparameters are set and with a NaN target.
 * The tests build a small problem and hand the objective its link, regularizer and views of x and
 * y. Wherever a value or derivative is asked for, the hyperparameters are set first, and the
 * evaluation state is computed at the same point just before the call.
 */
#include "glm/objective/glm_loss_objective.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "glm/support/glm_problem.hpp"
#include "testing/finite_difference.hpp"

namespace telka::glmj {
namespace {

using glmtest::link_kind;

struct loss_case {
  link_kind kind;
  bool two_groups;
  // Defaults to false, so a case written with two initializers is not quartic.
  bool quartic = false;
};

// Names the case by its fields: the record's padding bytes would otherwise
// go into the test's name.
void PrintTo(loss_case const& c, std::ostream* out) {
  *out << glmtest::link_kind_name(c.kind) << (c.two_groups ? ", two groups" : "") << (c.quartic ? ", quartic" : "");
}

class glm_loss_objective_derivatives : public ::testing::TestWithParam<loss_case> {};

TEST_P(glm_loss_objective_derivatives, agree_with_central_differences) {
  auto [kind, two_groups, quartic] = GetParam();
  auto problem = glmtest::make_problem(kind, 4, 23, 3, two_groups, quartic);
  glm_loss_objective objective(*problem.link, *problem.regularizer, problem.x.cview(), problem.y.cview());
  n_array<double, 1> theta(problem.regularizer->num_hyperparameters());
  // Gives 0.6, 0.9 and so on: differing strengths, so a derivative that used the wrong
  // hyperparameter would disagree with the differenced value.
  for (long r = 0; r < theta.size(); ++r) theta[r] = 0.6 + 0.3 * r;
  objective.set_lambda_vector(theta.cview());
  long m = problem.regularizer->domain_extent();
  n_array<double, 1> w(m);
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (long k = 0; k < m; ++k) w[k] = u(rng);

  // One state serves every probe below; both lambdas refill it for their own point before using
  // it.
  auto state = objective.make_evaluation_state();
  auto value_at = [&](n_array_view<double const, 1> point) {
    double v = 0.0;
    // EXPECT rather than ASSERT, because a fatal assertion returns void and this lambda returns a
    // double.
    EXPECT_TRUE(objective.compute_evaluation_state(point, state.get()));
    EXPECT_TRUE(objective.compute_value(point, state.get(), v));
    return v;
  };
  auto gradient_at = [&](n_array_view<double const, 1> point, n_array_view<double, 1> g) {
    // Scratch only: the joint call fills a Hessian too, but the differences use g alone.
    n_array<double, 2, linb::symmetric_structure> h(shape<2>{m, m});
    EXPECT_TRUE(objective.compute_evaluation_state(point, state.get()));
    EXPECT_TRUE(objective.compute_gradient_hessian(point, state.get(), g, h.view()));
  };
  n_array<double, 1> g(m);
  n_array<double, 2, linb::symmetric_structure> h(shape<2>{m, m});
  ASSERT_TRUE(objective.compute_evaluation_state(w.cview(), state.get()));
  ASSERT_TRUE(objective.compute_gradient_hessian(w.cview(), state.get(), g.view(), h.view()));
  auto fd_gradient = testkit::gradient(value_at, w.cview(), 1e-5);
  EXPECT_LT(testkit::max_scaled_difference(g, fd_gradient), 1e-7);
  // Differencing the gradient once keeps rounding near 2e-16 / 1e-5 = 2e-11, while second
  // differences of the value would carry about 2e-16 / 1e-10 = 2e-6, above the 1e-7 tolerance.
  auto fd_hessian = testkit::hessian_from_gradient(gradient_at, w.cview(), 1e-5);
  // Visits the lower triangle only. The tolerance is absolute for entries up to 1 and relative
  // beyond: an entry of 50 may differ by 5e-6.
  for (long j = 0; j < m; ++j)
    for (long i = j; i < m; ++i) EXPECT_NEAR(h(i, j), fd_hessian(i, j), 1e-7 * std::max(1.0, std::fabs(h(i, j))));
}

INSTANTIATE_TEST_SUITE_P(links, glm_loss_objective_derivatives,
                         ::testing::Values(loss_case{link_kind::squared_error, false},
                                           loss_case{link_kind::squared_error, true},
                                           loss_case{link_kind::softmax_all_rows, false},
                                           loss_case{link_kind::softmax_with_reference, true},
                                           loss_case{link_kind::softmax_all_rows, true, true}));

TEST(glm_loss_objective, squared_error_value_is_residuals_plus_penalty) {
  auto problem = glmtest::make_problem(link_kind::squared_error, 2, 5, 1);
  glm_loss_objective objective(*problem.link, *problem.regularizer, problem.x.cview(), problem.y.cview());
  n_array<double, 1> theta{0.5};
  objective.set_lambda_vector(theta.cview());
  n_array<double, 1> w{0.3, -0.2, 1.5};
  auto state = objective.make_evaluation_state();
  double value = 0.0;
  ASSERT_TRUE(objective.compute_evaluation_state(w.cview(), state.get()));
  ASSERT_TRUE(objective.compute_value(w.cview(), state.get(), value));
  // The penalty is 0.25 * 0.13 = 0.0325, with w[2] = 1.5 left out; the squared residuals are then
  // added with no half and no averaging.
  double expected = 0.25 * (0.3 * 0.3 + 0.2 * 0.2);  // the bias is not penalized
  for (long i = 0; i < 5; ++i) {
    double u = 0.3 * problem.x(0, i) - 0.2 * problem.x(1, i) + 1.5 * problem.x(2, i);
    expected += (u - problem.y[i]) * (u - problem.y[i]);
  }
  EXPECT_NEAR(value, expected, 1e-13);
}

TEST(glm_loss_objective, hyperparameters_are_nan_until_set) {
  auto problem = glmtest::make_problem(link_kind::squared_error, 2, 5, 1);
  glm_loss_objective objective(*problem.link, *problem.regularizer, problem.x.cview(), problem.y.cview());
  ASSERT_EQ(objective.lambda_vector().size(), 1);
  // NaN compares unequal even to itself, so an equality check could not serve here.
  EXPECT_TRUE(std::isnan(objective.lambda_vector()[0]));
}

TEST(glm_loss_objective, non_finite_targets_make_the_point_undefined) {
  auto problem = glmtest::make_problem(link_kind::squared_error, 2, 5, 1);
  problem.y[2] = std::numeric_limits<double>::quiet_NaN();
  glm_loss_objective objective(*problem.link, *problem.regularizer, problem.x.cview(), problem.y.cview());
  n_array<double, 1> theta{0.5};
  objective.set_lambda_vector(theta.cview());
  // Zero weights keep the predictors finite, so the failure can come only from the target.
  n_array<double, 1> w{0.0, 0.0, 0.0};
  auto state = objective.make_evaluation_state();
  double value = 0.0;
  // The state still succeeds; the NaN target is reported by the value and derivative calls through
  // their false return.
  ASSERT_TRUE(objective.compute_evaluation_state(w.cview(), state.get()));
  EXPECT_FALSE(objective.compute_value(w.cview(), state.get(), value));
  n_array<double, 1> g(3);
  n_array<double, 2, linb::symmetric_structure> h(shape<2>{3, 3});
  EXPECT_FALSE(objective.compute_gradient_hessian(w.cview(), state.get(), g.view(), h.view()));
}

} // namespace
} // namespace telka::glmj
