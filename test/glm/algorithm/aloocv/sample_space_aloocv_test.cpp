#include "glm/algorithm/aloocv/sample_space_aloocv.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "glm/algorithm/aloocv/aloocv_gradient_hessian.hpp"
#include "glm/algorithm/aloocv/aloocv_value.hpp"
#include "glm/objective/glm_loss_objective.hpp"
#include "glm/support/quartic_regularizer.hpp"
#include "glm/support/wide_multinomial_problem.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/inverse.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"
#include "model/regularizer/order4_regularizer_terms.hpp"
#include "model/regularizer/ridge_regularizer.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::glmalo {
namespace {

// A multinomial model at a point (theta, w) that is not the inner optimum:
// both forms compute the same functions of (theta, w), so the point need not
// be one. Two hyperparameters (the first half of the features against the
// rest); the quartic penalty brings third and fourth weight derivatives.
struct wide_case {
  glmtest::multinomial_shape shape;
  bool quartic;
  bool one_strength = false; // a single hyperparameter for every feature
};

std::string describe(wide_case const& c) {
  return glmtest::describe(c.shape) + " quartic=" + std::to_string(c.quartic) +
         " one_strength=" + std::to_string(c.one_strength);
}

struct wide_problem {
  std::shared_ptr<mdll::multilinear_loss_link const> link;
  std::shared_ptr<mdlr::regularizer const> regularizer;
  long d = 0, m = 0;
  n_array<double, 2> x; // p' x n
  n_array<double, 1> y;
  n_array<double, 1> theta;
  n_array<double, 1> w;
};

wide_problem make_wide_problem(wide_case const& c, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  wide_problem problem;
  problem.link = std::make_shared<mdll::multinomial_logistic_loss_link>(c.shape.classes, c.shape.reference);
  problem.d = problem.link->domain_extent();
  auto mapper = glmtest::make_feature_mapper(c.shape, !c.one_strength);
  if (c.quartic) problem.regularizer = std::make_shared<glmtest::quartic_regularizer>(std::move(mapper));
  else problem.regularizer = std::make_shared<mdlr::ridge_regularizer>(std::move(mapper));
  problem.m = problem.regularizer->domain_extent();
  problem.x = glmtest::make_multinomial_features(c.shape, rng, std::sqrt(3.0));
  problem.y = glmtest::make_class_targets(c.shape);
  problem.theta = c.one_strength ? n_array<double, 1>{0.7} : n_array<double, 1>{0.7, 1.1};
  problem.w = n_array<double, 1>(problem.m);
  for (long k = 0; k < problem.m; ++k) problem.w[k] = 0.3 * normal(rng);
  return problem;
}

// What one form gives, copied out of its scope.
struct form_result {
  std::vector<double> leverages, loo_predictors, weight_gradient, weight_hessian, leverage_gradient, leverage_hessian,
      gradient, hessian;
};

std::vector<double> copy(double const* data, long size) { return std::vector<double>(data, data + size); }

// The ALO-CV value and derivative pipeline at (theta, w), the leverages and
// H^{-1} taken from the triangular factors of the dense Hessian (the
// oracle) or from its sample-space form.
form_result run_form(wide_problem const& problem, bool sample_space) {
  long d = problem.d, n = problem.x.columns(), p = problem.x.rows(), m = problem.m, g = lint::packed_size(d);
  long q = problem.theta.size();
  glmj::glm_loss_objective loss(*problem.link, *problem.regularizer, problem.x.cview(), problem.y.cview());
  loss.set_lambda_vector(problem.theta.cview());
  auto base = loss.make_evaluation_state();
  auto& inner = static_cast<glmj::glm_loss_evaluation_state&>(*base);
  n_array<double, 1> gradient_w(m);
  n_array<double, 2, linb::symmetric_structure> hessian_w(m, m);
  EXPECT_TRUE(loss.compute_evaluation_state(problem.w.cview(), base.get()));
  EXPECT_TRUE(loss.compute_gradient_hessian(problem.w.cview(), base.get(), gradient_w, hessian_w.view()));

  n_array<double, 2> leverage(g, n), v(d, n), u_tilde(d, n);
  sample_space_leverage_state kernels;
  n_array<double, 2> inverse(m, m);
  glma::multipart_matrix t(d, p, n, m);
  std::unique_ptr<glma::sample_space_shifted_hessian> system;
  if (sample_space) {
    n_array<double, 1> diagonal(shape<1>{m}, 0.0);
    problem.regularizer->compute_grad2_weight_vector(problem.theta.cview(), problem.w.cview(), diagonal.view());
    // As the objective makes it: split on the contrasts for a link without
    // a reference class.
    system = std::make_unique<glma::sample_space_shifted_hessian>(
        problem.x.cview(), inner.derivative2_matrix.cview(), std::move(diagonal), n_array<double, 1>(shape<1>{m}, 1.0),
        nullptr, problem.link->has_shift_invariant_loss());
    EXPECT_TRUE(system->factor(0.0));
    EXPECT_TRUE(compute_sample_space_leverages(*system, problem.x.cview(), inner.derivative2_matrix.cview(), kernels,
                                               leverage.view()));
  } else {
    EXPECT_TRUE(lind::compute_inplace_cholesky_decomposition(lind::symmetric_subview<double>(hessian_w.view())));
    for (long j = 0; j < m; ++j)
      for (long i = j; i < m; ++i) inverse(i, j) = hessian_w(i, j);
    EXPECT_TRUE(lini::compute_inplace_inverse(inverse.view().as<linb::lower_triangular_structure>()));
    compute_t_half_matrix(problem.x.cview(), inverse.cview().as<linb::lower_triangular_structure>(), t);
    glma::compute_elementwise_product(t, t, leverage.view());
  }
  glma::lu_factorization_array lus(d, n);
  for (long i = 0; i < n; ++i) {
    compute_g_submatrix(inner.derivative2_matrix.cview(), leverage.cview(), i, lus.factorization(i).factors);
    EXPECT_TRUE(glma::factorize_in_place(lus, i));
  }
  compute_u_tilde_matrix(inner.predictor_matrix.cview(), inner.derivative1_matrix.cview(), leverage.cview(), lus, v,
                         u_tilde);
  auto loo_workspace = problem.link->make_workspace(n);
  EXPECT_TRUE(problem.link->compute_workspace(u_tilde.cview(), loo_workspace.get()));

  form_result out;
  auto scope = make_scoped_allocator();
  value_workspace values;
  values.feature_matrix = problem.x.cview();
  values.target_vector = problem.y.cview();
  values.hyperparameter_vector = problem.theta.cview();
  values.weight_vector = problem.w.cview();
  values.predictor_matrix = inner.predictor_matrix.cview();
  values.loo_predictor_matrix = u_tilde.cview();
  values.link_workspace = inner.link_workspace.get();
  values.loo_link_workspace = loo_workspace.get();
  values.link_hessian_matrix = inner.derivative2_matrix.cview();
  values.leverage_matrix = leverage.cview();
  values.g_factorizations = &lus;
  values.g_solution_matrix = v.cview();
  if (sample_space) {
    values.sample_space_hessian = system.get();
    values.sample_space = &kernels;
  } else {
    values.cholesky_factor = n_array_view<double const, 2, linb::lower_triangular_structure>(hessian_w.data(), m, m);
    values.inverse_cholesky_factor = inverse.cview().as<linb::lower_triangular_structure>();
    values.t_half_matrix = &t;
  }
  mdlr::order4_regularizer_terms terms;
  EXPECT_TRUE(
      mdlr::compute_regularizer_terms(scope, *problem.regularizer, problem.theta.cview(), problem.w.cview(), terms));
  gradient_hessian_workspace workspace;
  workspace.regularizer_terms = &terms;
  EXPECT_TRUE(compute_gradient_hessian_workspace(workspace, scope, *problem.link, values));
  n_array<double, 1> gradient(q);
  n_array<double, 2, linb::symmetric_structure> hessian(q, q);
  compute_gradient_hessian(workspace, gradient, hessian.view());
  out.leverages = copy(leverage.data(), leverage.size());
  out.loo_predictors = copy(u_tilde.data(), u_tilde.size());
  out.weight_gradient = copy(workspace.weight_gradient_matrix.data(), workspace.weight_gradient_matrix.size());
  out.weight_hessian = copy(workspace.weight_hessian_matrix.data(), workspace.weight_hessian_matrix.size());
  out.leverage_gradient = copy(workspace.leverage_gradient_array.data(), workspace.leverage_gradient_array.size());
  out.leverage_hessian = copy(workspace.leverage_hessian_array.data(), workspace.leverage_hessian_array.size());
  out.gradient = copy(gradient.data(), q);
  for (long j = 0; j < q; ++j)
    for (long l = j; l < q; ++l) out.hessian.push_back(hessian(l, j));
  return out;
}

void expect_equal(std::vector<double> const& got, std::vector<double> const& want, std::string const& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  double scale = 1.0;
  for (double v : want) scale = std::max(scale, std::fabs(v));
  for (std::size_t k = 0; k < got.size(); ++k) ASSERT_NEAR(got[k], want[k], 1e-10 * scale) << what << " entry " << k;
}

// The leverages, the leave-one-out predictors, the leverages' derivatives and
// the ALO-CV gradient and Hessian of both forms agree.
void expect_equal_leverage_terms(form_result const& sample, form_result const& oracle) {
  expect_equal(sample.leverages, oracle.leverages, "leverage blocks");
  expect_equal(sample.loo_predictors, oracle.loo_predictors, "ALO predictors");
  expect_equal(sample.leverage_gradient, oracle.leverage_gradient, "dS");
  expect_equal(sample.leverage_hessian, oracle.leverage_hessian, "d2S");
  expect_equal(sample.gradient, oracle.gradient, "ALO-CV gradient");
  expect_equal(sample.hessian, oracle.hessian, "ALO-CV Hessian");
}

// Both forms on a table of shapes whose predictor rows nD lie within one of
// the weight count m (on both sides of the extents rule), for both links
// (a row per class, and a reference class), with and without the bias (the
// bias weights are unpenalized: the sample-space form eliminates them),
// with a penalty whose weight derivatives of order three and four are not
// zero, and with one ridge strength for every feature (whose derivative
// terms take their Gram matrices as multiples of G_{1/d}).
TEST(sample_space_aloocv, every_term_equals_the_triangular_factor_form_around_the_switch) {
  int checked = 0;
  for (long classes : {2L, 3L})
    for (long reference : {0L, 1L})
      for (bool bias : {true, false})
        for (bool quartic : {false, true})
          for (bool one_strength : {false, true})
            for (long n = 2; n <= 12; ++n) {
              wide_case c{.shape = {.classes = classes, .reference = reference, .p = 6, .n = n, .bias = bias},
                          .quartic = quartic,
                          .one_strength = one_strength};
              auto problem = make_wide_problem(c, 11 + static_cast<unsigned>(n));
              long excess = n * problem.d - problem.m;
              if (excess < -1 || excess > 1) continue;
              SCOPED_TRACE(describe(c) + " nD - m = " + std::to_string(excess));
              auto oracle = run_form(problem, false);
              auto sample = run_form(problem, true);
              expect_equal_leverage_terms(sample, oracle);
              expect_equal(sample.weight_gradient, oracle.weight_gradient, "dw");
              expect_equal(sample.weight_hessian, oracle.weight_hessian, "d2w");
              ++checked;
            }
  // Every excess -1, 0 and +1 occurs in the table.
  EXPECT_GE(checked, 12);
}

// Far from the switch, many more weights than predictor rows (the shape the
// sample-space form is for): the Gram matrices of the design carry every
// term, the bias still eliminated exactly. With one ridge strength for every
// feature the derivative terms' Gram matrices are multiples of G_{1/d}.
TEST(sample_space_aloocv, every_term_equals_the_triangular_factor_form_with_many_more_features) {
  for (long reference : {0L, 1L})
    for (bool bias : {true, false})
      for (bool quartic : {false, true})
        for (bool one_strength : {false, true}) {
          wide_case c{.shape = {.classes = 3, .reference = reference, .p = 40, .n = 4, .bias = bias},
                      .quartic = quartic,
                      .one_strength = one_strength};
          auto problem = make_wide_problem(c, 5);
          ASSERT_GT(problem.m, 4 * c.shape.n * problem.d);
          SCOPED_TRACE(describe(c));
          auto oracle = run_form(problem, false);
          auto sample = run_form(problem, true);
          expect_equal_leverage_terms(sample, oracle);
        }
}

// The leverages are those of H^{-1} itself: for one observation and D = 1
// with no penalty on the bias, S = x^T H^{-1} x with H = diag(r) + a x x^T
// is r-weighted: s / (1 + a s) with s = sum_f x_f^2 / r_f (Sherman-Morrison).
TEST(sample_space_aloocv, one_observation_leverage_is_the_sherman_morrison_value) {
  n_array<double, 2> x(3, 1), a(1, 1);
  x(0, 0) = 0.5;
  x(1, 0) = -1.0;
  x(2, 0) = 2.0;
  a(0, 0) = 0.3;
  n_array<double, 1> r{2.0, 0.5, 4.0};
  glma::sample_space_shifted_hessian system(x.cview(), a.cview(), r, n_array<double, 1>(shape<1>{3}, 1.0));
  ASSERT_TRUE(system.factor(0.0));
  n_array<double, 2> leverage(1, 1);
  sample_space_leverage_state sample_space;
  ASSERT_TRUE(compute_sample_space_leverages(system, x.cview(), a.cview(), sample_space, leverage.view()));
  double s = 0.25 / 2.0 + 1.0 / 0.5 + 4.0 / 4.0;
  EXPECT_NEAR(leverage(0, 0), s / (1.0 + 0.3 * s), 1e-15);
}

// One observation, D = 1: I + A G = 1 + a x^2 / r, exactly 0 for x = r = 1
// and a = -1. The curvature's negative part does not enter H (its square
// root is taken as 0), so H = r factors; the leverages are undefined, not
// NaN, and so is the ALO-CV criterion there.
TEST(sample_space_aloocv, singular_sample_space_system_leaves_the_leverages_undefined) {
  n_array<double, 2> x(1, 1), a(1, 1);
  x(0, 0) = 1.0;
  a(0, 0) = -1.0;
  glma::sample_space_shifted_hessian system(x.cview(), a.cview(), n_array<double, 1>{1.0},
                                            n_array<double, 1>(shape<1>{1}, 1.0));
  ASSERT_TRUE(system.factor(0.0));
  n_array<double, 2> leverage(1, 1);
  sample_space_leverage_state sample_space;
  EXPECT_FALSE(compute_sample_space_leverages(system, x.cview(), a.cview(), sample_space, leverage.view()));
}

} // namespace
} // namespace telka::glmalo
