#include "glm/objective/ridge_aloocv_objective.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <vector>

#include "glm/model/glm_fit_options.hpp"
#include "glm/support/glm_problem.hpp"
#include "testing/finite_difference.hpp"

namespace telka::glmj {
namespace {

using projection = mdlspc::variable_mapper::projection;

struct ridge_case {
  char const* name;
  long p, n;
  bool bias;            // a last variable of ones
  double fixed_value;   // the bias's fixed strength (0: unpenalized)
  bool centred;         // features centred and scaled as the normalizer does
  double feature_scale; // raw features' spread
  // Below it the inner Hessian's condition costs both computations more than
  // 1e-10 of the derivatives (with 15 weights and 10 observations at
  // theta = 0.05 both are 1e-7 from the exact rational answer).
  double smallest_theta = 0.0;
};

// Names the case: the record's pointer and padding bytes would otherwise go
// into the test's name.
void PrintTo(ridge_case const& c, std::ostream* out) { *out << c.name; }

struct ridge_problem {
  n_array<double, 2> x; // p' x n
  n_array<double, 1> y;
  std::shared_ptr<mdll::multilinear_loss_link const> link = std::make_shared<mdll::l2_loss_link>();
  std::shared_ptr<mdlr::regularizer const> regularizer;
};

ridge_problem make_ridge_problem(ridge_case const& c, unsigned seed = 11) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  long variables = c.p + (c.bias ? 1 : 0);
  ridge_problem r;
  r.x = n_array<double, 2>(variables, c.n);
  for (long i = 0; i < c.n; ++i) {
    for (long f = 0; f < c.p; ++f) r.x(f, i) = 0.3 * f + c.feature_scale * normal(rng);
    if (c.bias) r.x(c.p, i) = 1.0;
  }
  if (c.centred) {
    for (long f = 0; f < c.p; ++f) {
      double mean = 0.0, square = 0.0;
      for (long i = 0; i < c.n; ++i) mean += r.x(f, i) / static_cast<double>(c.n);
      for (long i = 0; i < c.n; ++i) square += (r.x(f, i) - mean) * (r.x(f, i) - mean);
      double scale = std::sqrt(square / static_cast<double>(c.n));
      for (long i = 0; i < c.n; ++i) r.x(f, i) = (r.x(f, i) - mean) / scale;
    }
  }
  std::vector<double> beta(static_cast<std::size_t>(c.p));
  for (auto& b : beta) b = normal(rng);
  r.y = n_array<double, 1>(c.n);
  for (long i = 0; i < c.n; ++i) {
    double s = 0.7;
    for (long f = 0; f < c.p; ++f) s += beta[f] * r.x(f, i) / (1.0 + c.feature_scale);
    r.y[i] = s + 0.5 * normal(rng);
  }
  std::vector<projection> projections(static_cast<std::size_t>(variables),
                                      mdlspc::variable_mapper::variable_projection{0});
  if (c.bias) projections.back() = mdlspc::variable_mapper::fixed_projection{c.fixed_value};
  r.regularizer = std::make_shared<mdlr::ridge_regularizer>(mdlspc::variable_mapper(projections));
  return r;
}

struct evaluation {
  double value = 0.0, gradient = 0.0, hessian = 0.0;
  n_array<double, 1> weights, losses;
};

evaluation evaluate(dense_aloocv_objective& objective, double theta) {
  n_array<double, 1> point{theta}, gradient(1);
  n_array<double, 2, linb::symmetric_structure> hessian(1, 1);
  evaluation e;
  auto state = objective.make_evaluation_state();
  EXPECT_TRUE(objective.compute_evaluation_state(point.cview(), state.get())) << theta;
  EXPECT_TRUE(objective.compute_value_gradient_hessian(point.cview(), state.get(), e.value, gradient, hessian.view()));
  objective.complete_inner_optimum(point.cview(), *state);
  auto const& s = static_cast<glm_aloocv_evaluation_state const&>(*state);
  e.gradient = gradient[0];
  e.hessian = hessian(0, 0);
  e.weights = s.inner_result.x.cview();
  e.losses = s.loo_loss_vector.cview();
  return e;
}

// The features one row per observation, as the factorization reads them.
n_array<double, 2> observation_rows(n_array_view<double const, 2> x) {
  n_array<double, 2> rows(x.columns(), x.rows());
  for (long i = 0; i < x.columns(); ++i)
    for (long f = 0; f < x.rows(); ++f) rows(i, f) = x(f, i);
  return rows;
}

ridge_aloocv_objective make_ridge_objective(ridge_problem const& r) {
  auto factorization =
      glmalo::make_ridge_factorization(*r.link, *r.regularizer, observation_rows(r.x.cview()).cview(), r.y.cview());
  EXPECT_TRUE(factorization.has_value());
  return ridge_aloocv_objective(std::move(*factorization), *r.link, r.y.cview());
}

ridge_aloocv_objective make_ridge_objective(ridge_problem const& r, glmalo::ridge_form form) {
  auto factorization = glmalo::make_ridge_factorization(*r.link, *r.regularizer, observation_rows(r.x.cview()).cview(),
                                                        r.y.cview(), form);
  EXPECT_TRUE(factorization.has_value());
  EXPECT_EQ(factorization->form, form);
  return ridge_aloocv_objective(std::move(*factorization), *r.link, r.y.cview());
}

// a and b agree to 1e-10 relative to `scale` (at least 1) entry by entry.
void expect_close(n_array_view<double const, 1> a, n_array_view<double const, 1> b, double theta, char const* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  double scale = 1.0;
  for (long k = 0; k < b.size(); ++k) scale = std::max(scale, std::fabs(b[k]));
  for (long k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-10 * scale) << what << " " << theta << " " << k;
}

class ridge_against_general : public ::testing::TestWithParam<ridge_case> {};

// The general computation with an exact inner fit is the oracle: values,
// per-observation losses, weights and both derivatives agree to rounding.
TEST_P(ridge_against_general, values_losses_weights_and_derivatives_agree) {
  auto r = make_ridge_problem(GetParam());
  auto ridge = make_ridge_objective(r);
  glm_aloocv_objective general(glmtest::tight_inner_options(), *r.link, *r.regularizer, r.x.cview(), r.y.cview());
  for (double theta : {0.05, 0.6, 2.5, 11.0}) {
    if (theta < GetParam().smallest_theta) continue;
    auto fast = evaluate(ridge, theta);
    auto oracle = evaluate(general, theta);
    double scale = std::max(1.0, std::fabs(oracle.value));
    EXPECT_NEAR(fast.value, oracle.value, 1e-10 * scale) << theta;
    EXPECT_NEAR(fast.gradient, oracle.gradient, 1e-10 * std::max(scale, std::fabs(oracle.gradient))) << theta;
    EXPECT_NEAR(fast.hessian, oracle.hessian, 1e-10 * std::max(scale, std::fabs(oracle.hessian))) << theta;
    ASSERT_EQ(fast.losses.size(), oracle.losses.size());
    for (long i = 0; i < fast.losses.size(); ++i)
      EXPECT_NEAR(fast.losses[i], oracle.losses[i], 1e-10 * std::max(1.0, oracle.losses[i])) << theta << " " << i;
    ASSERT_EQ(fast.weights.size(), oracle.weights.size());
    double weight_scale = 1.0;
    for (long k = 0; k < oracle.weights.size(); ++k) weight_scale = std::max(weight_scale, std::fabs(oracle.weights[k]));
    for (long k = 0; k < fast.weights.size(); ++k)
      EXPECT_NEAR(fast.weights[k], oracle.weights[k], 1e-10 * weight_scale) << theta << " " << k;
  }
}

// Derivatives in theta against central differences of the value and of the
// analytic gradient.
TEST_P(ridge_against_general, derivatives_agree_with_central_differences) {
  auto r = make_ridge_problem(GetParam());
  auto ridge = make_ridge_objective(r);
  for (double theta : {0.3, 1.7}) {
    auto at = evaluate(ridge, theta);
    double h = 1e-5 * theta;
    auto up = evaluate(ridge, theta + h), down = evaluate(ridge, theta - h);
    double scale = std::max(1.0, at.value);
    EXPECT_NEAR(at.gradient, (up.value - down.value) / (2 * h), 1e-6 * scale) << theta;
    EXPECT_NEAR(at.hessian, (up.gradient - down.gradient) / (2 * h), 1e-6 * scale) << theta;
    EXPECT_GT(std::fabs(at.gradient) + std::fabs(at.hessian), 1e-3) << theta;
  }
}

INSTANTIATE_TEST_SUITE_P(
    problems, ridge_against_general,
    ::testing::Values(ridge_case{"normalized_with_bias", 6, 40, true, 0.0, true, 1.0},
                      ridge_case{"raw_with_bias", 5, 30, true, 0.0, false, 2.0},
                      ridge_case{"raw_without_bias", 5, 30, false, 0.0, false, 1.0},
                      ridge_case{"normalized_without_bias", 4, 25, false, 0.0, true, 1.0},
                      ridge_case{"penalized_bias_of_fixed_strength", 5, 30, true, 0.8, false, 1.0},
                      // Several blocks of observations, the last one short.
                      ridge_case{"several_observation_blocks", 6, 300, true, 0.0, false, 1.0},
                      ridge_case{"more_weights_than_observations", 14, 10, true, 0.0, false, 1.0, 0.5}),
    [](auto const& info) { return std::string(info.param.name); });

class sample_space_against_weight_space : public ::testing::TestWithParam<ridge_case> {};

// The n x n form against the P x P one on the same problem: values,
// per-observation losses, weights and both derivatives agree to rounding.
TEST_P(sample_space_against_weight_space, values_losses_weights_and_derivatives_agree) {
  auto r = make_ridge_problem(GetParam());
  auto sample = make_ridge_objective(r, glmalo::ridge_form::sample_space);
  auto weight = make_ridge_objective(r, glmalo::ridge_form::weight_space);
  for (double theta : {0.05, 0.3, 1.0, 4.0, 20.0}) {
    if (theta < GetParam().smallest_theta) continue;
    auto a = evaluate(sample, theta);
    auto b = evaluate(weight, theta);
    double scale = std::max(1.0, std::fabs(b.value));
    EXPECT_NEAR(a.value, b.value, 1e-10 * scale) << theta;
    EXPECT_NEAR(a.gradient, b.gradient, 1e-10 * std::max(scale, std::fabs(b.gradient))) << theta;
    EXPECT_NEAR(a.hessian, b.hessian, 1e-10 * std::max(scale, std::fabs(b.hessian))) << theta;
    expect_close(a.losses.cview(), b.losses.cview(), theta, "losses");
    expect_close(a.weights.cview(), b.weights.cview(), theta, "weights");
  }
}

// n around the P = 12 penalized weights (the bias fixed or penalized, or
// none), where the chosen form changes. With about as many weights as
// observations, or more, the leverages approach 1 as theta goes to 0 and
// 1 - h loses digits to cancellation in either form: at theta = 0.05 both
// are about 1e-7 from each other, so the table starts at 0.3 there.
INSTANTIATE_TEST_SUITE_P(
    around_the_switch, sample_space_against_weight_space,
    ::testing::Values(ridge_case{"normalized_n_11", 12, 11, true, 0.0, true, 1.0, 0.3},
                      ridge_case{"normalized_n_12", 12, 12, true, 0.0, true, 1.0, 0.3},
                      ridge_case{"normalized_n_13", 12, 13, true, 0.0, true, 1.0, 0.3},
                      ridge_case{"raw_n_11", 12, 11, true, 0.0, false, 2.0, 0.3},
                      ridge_case{"raw_n_13", 12, 13, true, 0.0, false, 2.0, 0.3},
                      ridge_case{"without_bias_n_11", 12, 11, false, 0.0, false, 1.0, 0.3},
                      ridge_case{"without_bias_n_12", 12, 12, false, 0.0, false, 1.0, 0.3},
                      ridge_case{"without_bias_n_13", 12, 13, false, 0.0, false, 1.0, 0.3},
                      ridge_case{"bias_of_fixed_strength_n_11", 12, 11, true, 0.8, false, 1.0, 0.3},
                      ridge_case{"bias_of_fixed_strength_n_13", 12, 13, true, 0.8, false, 1.0, 0.3},
                      // Far on either side, several blocks of observations.
                      // Leverages within 1e-4 of 1 at theta = 0.3: from 1 on.
                      ridge_case{"wide", 400, 150, true, 0.0, true, 1.0, 1.0},
                      // Raw features far from centred: the fixed column's
                      // elimination carries the features' means, in several
                      // blocks of features, the last one short. Their means
                      // (up to 90) cost the weight-space oracle the digits
                      // of the leverages near 1 below theta = 20.
                      ridge_case{"raw_wide", 300, 150, true, 0.0, false, 2.0, 20.0},
                      ridge_case{"raw_wide_bias_of_fixed_strength", 300, 150, true, 0.8, false, 2.0, 20.0},
                      ridge_case{"tall", 40, 300, true, 0.0, false, 1.0}),
    [](auto const& info) { return std::string(info.param.name); });

// Built in the rows themselves (the fit's normalized copy), the sample
// space gives what it gives from its own copy, bit for bit; with the
// penalized weights not leading it copies them.
TEST(ridge_aloocv_objective, the_sample_space_in_place_equals_the_copy) {
  for (bool bias_first : {false, true}) {
    auto r = make_ridge_problem({"wide", 60, 25, true, 0.0, true, 1.0});
    if (bias_first) {
      std::vector<projection> projections(61, mdlspc::variable_mapper::variable_projection{0});
      projections.front() = mdlspc::variable_mapper::fixed_projection{0.0};
      for (long i = 0; i < 25; ++i) std::swap(r.x(0, i), r.x(60, i));
      r.regularizer = std::make_shared<mdlr::ridge_regularizer>(mdlspc::variable_mapper(projections));
    }
    auto copied = make_ridge_objective(r, glmalo::ridge_form::sample_space);
    auto rows = observation_rows(r.x.cview());
    auto f = glmalo::make_ridge_factorization_in_place(*r.link, *r.regularizer, rows.view(), r.y.cview());
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->reduced_observation_storage.size() > 0, bias_first);
    ridge_aloocv_objective in_place(std::move(*f), *r.link, r.y.cview());
    for (double theta : {0.7, 3.0}) {
      auto a = evaluate(in_place, theta), b = evaluate(copied, theta);
      EXPECT_EQ(a.value, b.value) << bias_first;
      EXPECT_EQ(a.gradient, b.gradient) << bias_first;
      EXPECT_EQ(a.hessian, b.hessian) << bias_first;
      for (long k = 0; k < a.weights.size(); ++k) EXPECT_EQ(a.weights[k], b.weights[k]) << bias_first << " " << k;
    }
  }
}

// The form follows the extents alone: the sample space exactly when there
// are more penalized weights than observations.
TEST(ridge_aloocv_objective, the_form_follows_the_extents) {
  auto form = [](long penalized, long n) {
    return glmalo::choose_aloocv_form(
        {.closed_form_ridge = true, .weights = penalized + 1, .penalized_weights = penalized, .predictors = 1,
         .observations = n});
  };
  EXPECT_EQ(form(11, 12), glmalo::aloocv_form::ridge_weight_space);
  EXPECT_EQ(form(12, 12), glmalo::aloocv_form::ridge_weight_space);
  EXPECT_EQ(form(13, 12), glmalo::aloocv_form::ridge_sample_space);
  for (long n : {11L, 12L, 13L}) {
    auto r = make_ridge_problem({"normalized", 12, n, true, 0.0, true, 1.0});
    auto f = glmalo::make_ridge_factorization(*r.link, *r.regularizer, observation_rows(r.x.cview()).cview(),
                                              r.y.cview());
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->form, n < 12 ? glmalo::ridge_form::sample_space : glmalo::ridge_form::weight_space) << n;
  }
}

// A wide problem needs what its samples need: the estimate grows linearly in
// the feature count, and far below the P x P Gram matrix.
TEST(ridge_aloocv_objective, the_wide_estimate_grows_with_the_samples) {
  double n = 200, p = 20000;
  double wide = glmalo::estimate_ridge_factorization_bytes(n, p + 1, p);
  EXPECT_LT(wide, 8 * p * p / 10);
  EXPECT_GT(wide, 8 * n * p);
  double wider = glmalo::estimate_ridge_factorization_bytes(n, 2 * p + 1, 2 * p);
  EXPECT_LT(wider, 2.1 * wide);
  // Tall problems keep the P x P form and its estimate.
  EXPECT_GT(glmalo::estimate_ridge_factorization_bytes(p, n + 1, n), 8 * n * n);
}

// Both objectives under the regression fit's outer options: the same search,
// to rounding.
TEST(ridge_aloocv_objective, the_outer_search_reaches_the_general_optimum) {
  auto r = make_ridge_problem({"normalized_with_bias", 8, 60, true, 0.0, true, 1.0});
  auto ridge = make_ridge_objective(r);
  glm_aloocv_objective general(glmtest::tight_inner_options(), *r.link, *r.regularizer, r.x.cview(), r.y.cview());
  glmm::glm_fit_options options;
  opttr::optimizer outer(options.outer_optimizer, nullptr);
  n_array<double, 1> start{1.0};
  opttr::optimizer_result fast, oracle;
  outer.minimize(ridge, start.cview(), fast);
  outer.minimize(general, start.cview(), oracle);
  EXPECT_NE(fast.x[0], 1.0);
  EXPECT_NEAR(fast.x[0], oracle.x[0], 1e-9 * std::fabs(oracle.x[0]));
  EXPECT_NEAR(fast.value, oracle.value, 1e-10 * oracle.value);
}

// The factorization answers only the squared error with one ridge
// hyperparameter; everything else keeps the general computation.
TEST(ridge_aloocv_objective, other_problems_have_no_factorization) {
  struct row {
    glmtest::link_kind kind;
    bool two_groups, quartic;
  };
  for (row c : {row{glmtest::link_kind::squared_error, true, false}, row{glmtest::link_kind::squared_error, false, true},
                row{glmtest::link_kind::softmax_all_rows, false, false},
                row{glmtest::link_kind::softmax_with_reference, false, false}}) {
    auto problem = glmtest::make_problem(c.kind, 4, 20, 3, c.two_groups, c.quartic);
    EXPECT_FALSE(glmalo::make_ridge_factorization(*problem.link, *problem.regularizer,
                                                  observation_rows(problem.x.cview()).cview(), problem.y.cview())
                     .has_value());
  }
  auto plain = glmtest::make_problem(glmtest::link_kind::squared_error, 4, 20, 3);
  EXPECT_TRUE(glmalo::make_ridge_factorization(*plain.link, *plain.regularizer, observation_rows(plain.x.cview()).cview(),
                                               plain.y.cview())
                  .has_value());
}

// theta = 0 with more weights than observations leaves the reduced Gram
// matrix singular: no inverse, so the point is undefined rather than a
// number made of rounding.
TEST(ridge_aloocv_objective, a_singular_inner_hessian_is_undefined) {
  auto r = make_ridge_problem({"more_weights_than_observations", 14, 10, true, 0.0, false, 1.0});
  auto ridge = make_ridge_objective(r);
  n_array<double, 1> zero{0.0};
  auto state = ridge.make_evaluation_state();
  EXPECT_FALSE(ridge.compute_evaluation_state(zero.cview(), state.get()));
}

} // namespace
} // namespace telka::glmj
