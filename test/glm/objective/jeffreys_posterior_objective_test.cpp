/*
 * Checks a logistic regression objective, the negative log likelihood minus half the log
 * determinant of the weighted information matrix, in value, gradient and Hessian. Expected numbers
 * come from closed forms at w = 0, from a plain recomputation of the definition, and from finite
 * differences. Points mostly pass through evaluate(), which fills a new evaluation state before
 * asking for the value and derivatives that read it. The remaining tests fix where the objective
 * is undefined, how targets are read as classes, and the derivatives of the per-sample weight.
 * Objectives receive views of y and x, so both arrays stay in scope while an objective is used.
 */
#include "glm/objective/jeffreys_posterior_objective.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "testing/array_builders.hpp"
#include "testing/finite_difference.hpp"

namespace telka::glmjfj {
namespace {

using testkit::vector_of;

// A d x n design given column by column (one sample per column).
n_array<double, 2> design(long d, std::vector<double> const& columns) {
  // The sample count follows from the length, so 36 numbers with d = 3 give 12 samples. The
  // division truncates: numbers that don't fill a last column would be dropped silently.
  long n = static_cast<long>(columns.size()) / d;
  n_array<double, 2> x(d, n);
  // The flat copy relies on the array storing its first index fastest, so that d consecutive
  // numbers form one sample.
  for (long k = 0; k < d * n; ++k) x.data()[k] = columns[k];
  return x;
}

// The numbers mean something only when defined is true, so tests assert it before comparing them.
// The tests read the Hessian in its lower triangle only, row index at least the column index.
struct evaluation {
  bool defined = false;
  double value = 0.0;
  n_array<double, 1> gradient;
  n_array<double, 2, linb::symmetric_structure> hessian;
};

evaluation evaluate(posterior_objective& objective, n_array_view<double const, 1> w) {
  long d = w.extent();
  evaluation e;
  e.gradient.resize(d);
  e.hessian.resize(d, d);
  auto state = objective.make_evaluation_state();
  // A failure here is recorded but does not stop the function. Success does not yet mean that the
  // objective is defined at w; that answer comes from the next call.
  EXPECT_TRUE(objective.compute_evaluation_state(w, state.get()));
  e.defined = objective.compute_value_gradient_hessian(w, state.get(), e.value, e.gradient, e.hessian.view());
  return e;
}

// numpy: the negative log posterior written from its definition,
//   F(w) = sum log1p(exp(-u_s)) (positive) + sum log1p(exp(u_s)) (negative)
//          - 0.5 slogdet(X diag(p (1 - p)) X^T).
double reference_value(n_array_view<double const, 2> x, n_array_view<double const, 1> y,
                       n_array_view<double const, 1> w) {
  long d = x.rows(), n = x.columns();
  double cost = 0.0;
  std::vector<double> a(n);
  for (long s = 0; s < n; ++s) {
    double u = 0.0;
    for (long i = 0; i < d; ++i) u += x(i, s) * w(i);
    // The comparison is exact, so a target other than 0.0 counts as positive.
    cost += y(s) == 0.0 ? std::log1p(std::exp(u)) : std::log1p(std::exp(-u));
    double p = 1.0 / (1.0 + std::exp(-u));
    a[s] = p * (1.0 - p);
  }
  // log det A by an unpivoted Cholesky factorization of the small A.
  std::vector<double> m(d * d, 0.0);
  // Both triangles are filled, but the factorization below reads only the lower one.
  for (long i = 0; i < d; ++i)
    for (long j = 0; j < d; ++j)
      for (long s = 0; s < n; ++s) m[i + j * d] += x(i, s) * a[s] * x(j, s);
  double log_det = 0.0;
  // Column j first loses the contributions of the finished columns k < j, then is divided by its
  // pivot. The order matters, since those columns must already hold their final factor entries.
  for (long j = 0; j < d; ++j) {
    for (long k = 0; k < j; ++k)
      for (long i = j; i < d; ++i) m[i + j * d] -= m[i + k * d] * m[j + k * d];
    // The determinant is the product of the squared pivots, hence twice the log of each. A must be
    // positive definite: a negative entry here would turn the result into NaN.
    double pivot = std::sqrt(m[j + j * d]);
    log_det += 2.0 * std::log(pivot);
    for (long i = j; i < d; ++i) m[i + j * d] /= pivot;
  }
  return cost - 0.5 * log_det;
}

// Twelve samples of an intercept and two features (the rows of the client's
// n x d matrix are the columns here).
struct general_problem {
  n_array<double, 2> x = design(3, {1.0, -0.33, 2.43, 1.0, 0.11, 1.58,  1.0, -0.59, 0.19, 1.0, -1.19, -0.2,
                                    1.0, 0.6,   -1.66, 1.0, 1.15, 1.86, 1.0, 0.64,  -0.98, 1.0, -0.87, -0.42,
                                    1.0, 0.71,  0.06,  1.0, 0.0,  -0.11, 1.0, -0.63, -0.01, 1.0, -0.05, 0.25});
  n_array<double, 1> y = vector_of({0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0});
};

// With w = 0 both samples have p = 1/2 and a = 1/4, so -0.5 log(1/2) adds 0.5 log 2 to the cost.
// The gradient's residuals 1/2 and -1/2 cancel. The Hessian is A = 1/2 plus 1/16 times the two
// leverages of 2, which gives 0.75.
TEST(jeffreys_posterior_objective, two_samples_of_one_feature_at_zero) {
  auto x = design(1, {1.0, 1.0});
  auto y = vector_of({0.0, 1.0});
  posterior_objective objective({y.cview(), x.cview()});
  auto e = evaluate(objective, vector_of({0.0}).cview());
  ASSERT_TRUE(e.defined);
  // Cost 2 log 2, A = 1/2.
  EXPECT_NEAR(e.value, 2.5 * std::log(2.0), 1e-15);
  EXPECT_NEAR(e.gradient(0), 0.0, 1e-15);
  EXPECT_NEAR(e.hessian(0, 0), 0.75, 1e-15);
}

TEST(jeffreys_posterior_objective, value_agrees_with_the_definition) {
  general_problem problem;
  posterior_objective objective({problem.y.cview(), problem.x.cview()});
  for (auto const& w : {vector_of({0.0, 0.0, 0.0}), vector_of({-0.5, 1.2, -0.6}), vector_of({2.0, -3.0, 1.5})}) {
    auto e = evaluate(objective, w.cview());
    ASSERT_TRUE(e.defined);
    EXPECT_NEAR(e.value, reference_value(problem.x, problem.y, w), 1e-12);
  }
}

TEST(jeffreys_posterior_objective, gradient_and_hessian_match_finite_differences) {
  general_problem problem;
  posterior_objective objective({problem.y.cview(), problem.x.cview()});
  auto value = [&](n_array_view<double const, 1> w) { return evaluate(objective, w).value; };
  // Differencing the analytic gradient loses fewer digits than differencing the value twice. The
  // Hessian check therefore leans on the gradient check made just before it.
  auto gradient = [&](n_array_view<double const, 1> w, n_array_view<double, 1> out) {
    out.assign(evaluate(objective, w).gradient.cview());
  };
  for (auto const& w : {vector_of({0.0, 0.0, 0.0}), vector_of({-0.5, 1.2, -0.6}), vector_of({2.0, -3.0, 1.5})}) {
    auto e = evaluate(objective, w.cview());
    ASSERT_TRUE(e.defined);
    EXPECT_LT(testkit::max_scaled_difference(e.gradient, testkit::gradient(value, w.cview())), 1e-8);
    auto numeric = testkit::hessian_from_gradient(gradient, w.cview());
    for (long i = 0; i < 3; ++i)
      for (long j = i; j < 3; ++j) EXPECT_NEAR(e.hessian(j, i), numeric(j, i), 1e-7) << j << "," << i;
  }
}

TEST(jeffreys_posterior_objective, at_zero_the_hessian_is_the_information_plus_the_leverage_term) {
  // a = 1/4, a' = 0, a'' = -1/8 everywhere: H = A + (1/16) sum_s h_s x_s x_s^T
  // with h_s = x_s^T A^-1 x_s.
  auto x = design(2, {1.0, 0.5, 1.0, -1.0, 1.0, 2.0, 1.0, 0.0});
  // The expected Hessian below never reads y, because the targets enter the gradient but not the
  // second derivatives.
  auto y = vector_of({1.0, 0.0, 1.0, 1.0});
  posterior_objective objective({y.cview(), x.cview()});
  auto e = evaluate(objective, vector_of({0.0, 0.0}).cview());
  ASSERT_TRUE(e.defined);
  double a00 = 0.0, a10 = 0.0, a11 = 0.0;
  for (long s = 0; s < 4; ++s) {
    a00 += 0.25 * x(0, s) * x(0, s);
    a10 += 0.25 * x(1, s) * x(0, s);
    a11 += 0.25 * x(1, s) * x(1, s);
  }
  double det = a00 * a11 - a10 * a10;
  double h00 = a00, h10 = a10, h11 = a11;
  for (long s = 0; s < 4; ++s) {
    double x0 = x(0, s), x1 = x(1, s);
    // This is x^T A^-1 x with the 2 x 2 inverse written out. Here A has a00 = 1, a10 = 0.375 and
    // a11 = 1.3125, so the last sample (1, 0) gets 1.3125 / 1.171875 = 1.12. The four leverages
    // sum to 8, which makes h00 = 1 + 8/16 = 1.5.
    double h = (a11 * x0 * x0 - 2.0 * a10 * x0 * x1 + a00 * x1 * x1) / det;
    h00 += h * x0 * x0 / 16.0;
    h10 += h * x1 * x0 / 16.0;
    h11 += h * x1 * x1 / 16.0;
  }
  EXPECT_NEAR(e.hessian(0, 0), h00, 1e-14);
  EXPECT_NEAR(e.hessian(1, 0), h10, 1e-14);
  EXPECT_NEAR(e.hessian(1, 1), h11, 1e-14);
}

TEST(jeffreys_posterior_objective, every_nonzero_target_is_positive) {
  general_problem problem;
  auto relabelled = problem.y;
  // 1.0 becomes 2.0, -1.0 or NaN; 0.0 stays negative.
  std::vector<double> positives{2.0, -1.0, std::nan(""), 1e-300};
  // k advances only on positive samples, so samples 4 to 7 receive the four replacements in order.
  // NaN != 0.0 holds, and 1e-300 shows that no tolerance around zero is applied.
  for (long s = 0, k = 0; s < relabelled.extent(); ++s)
    if (relabelled(s) != 0.0) relabelled(s) = positives[k++ % positives.size()];
  posterior_objective original({problem.y.cview(), problem.x.cview()});
  posterior_objective other({relabelled.cview(), problem.x.cview()});
  auto w = vector_of({-0.5, 1.2, -0.6});
  auto a = evaluate(original, w.cview());
  auto b = evaluate(other, w.cview());
  ASSERT_TRUE(b.defined);
  // Equality is exact because a target may only select the class. If a label entered the
  // arithmetic, the NaN would reach the value and fail this comparison.
  EXPECT_EQ(a.value, b.value);
  EXPECT_EQ(testkit::max_scaled_difference(a.gradient, b.gradient), 0.0);
}

TEST(jeffreys_posterior_objective, overflowing_predictors_are_undefined_points) {
  auto x = design(1, {1.0, 1.0});
  auto y = vector_of({0.0, 1.0});
  posterior_objective objective({y.cview(), x.cview()});
  auto state = objective.make_evaluation_state();
  // exp(800) exceeds the largest double, which is near exp(709.78). The state is still computed
  // successfully, and compute_value is the call that reports the undefined point.
  auto w = vector_of({800.0});
  ASSERT_TRUE(objective.compute_evaluation_state(w.cview(), state.get()));
  double value = 0.0;
  EXPECT_FALSE(objective.compute_value(w.cview(), state.get(), value));
}

// Features that depend on one another exactly make the information matrix
// singular at every w, so the prior vanishes and F is +infinity: no point is
// defined, whatever the rounding of the factorization left on R's diagonal.
// A nearly dependent design stays defined.
TEST(jeffreys_posterior_objective, exactly_dependent_features_are_undefined_everywhere) {
  struct dependent_case {
    char const* name;
    long d;
    std::vector<double> columns;
    bool defined;
  };
  std::vector<dependent_case> cases{
      {"duplicated feature", 2, {1.0, 1.0, 2.0, 2.0, 0.5, 0.5}, false},
      {"one feature the double of another", 2, {1.0, 2.0, -3.0, -6.0, 0.5, 1.0, 0.7, 1.4}, false},
      {"third feature the sum of two", 3, {1.0, 0.3, 1.3, 1.0, -0.7, 0.3, 1.0, 2.1, 3.1, 1.0, 0.9, 1.9, 1.0, -1.1, -0.1},
       false},
      {"zero feature", 2, {1.0, 0.0, 1.0, 0.0, 1.0, 0.0}, false},
      {"nearly duplicated feature", 2, {1.0, 1.0, 2.0, 2.0 + 1e-6, 0.5, 0.5}, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = design(c.d, c.columns);
    long n = x.columns();
    n_array<double, 1> y(n);
    for (long s = 0; s < n; ++s) y(s) = s % 2 == 0 ? 0.0 : 1.0;
    posterior_objective objective({y.cview(), x.cview()});
    // Different scales change the sample weights and so the rounding in the factorization, while
    // the dependence between features remains. Scale 0.4 with three features gives w = (0.4, 0.8,
    // 1.2).
    for (double scale : {0.0, 0.4, -1.3}) {
      n_array<double, 1> w(c.d);
      for (long i = 0; i < c.d; ++i) w(i) = scale * static_cast<double>(i + 1);
      auto state = objective.make_evaluation_state();
      ASSERT_TRUE(objective.compute_evaluation_state(w.cview(), state.get()));
      double value = 0.0;
      EXPECT_EQ(objective.compute_value(w.cview(), state.get(), value), c.defined) << scale << ": " << value;
    }
  }
}

TEST(jeffreys_posterior_objective, element_wise_derivatives_of_the_weight) {
  // a(u) = e / (1 + e)^2; a' and a'' against central differences.
  auto a = [](double u) { return std::exp(u) / ((1.0 + std::exp(u)) * (1.0 + std::exp(u))); };
  // The function under test takes e = exp(u), yet returns the derivative with respect to u, so the
  // differences below step in u.
  auto a1 = [](double u) {
    n_array<double, 1> e{std::exp(u)}, out(1);
    glmjfp::compute_a_dot1_vector(out, e.cview());
    return out(0);
  };
  for (double u : {-3.0, -0.4, 0.0, 0.7, 5.0}) {
    n_array<double, 1> e{std::exp(u)}, d2(1);
    glmjfp::compute_a_dot2_vector(d2, e.cview());
    EXPECT_NEAR(a1(u), testkit::central_difference(a, u), 1e-9) << u;
    // The second derivative is compared with differences of a1, which the line above has just
    // compared with a itself. At u = 0 the values are a' = 0 and a'' = -1/8.
    EXPECT_NEAR(d2(0), testkit::central_difference(a1, u), 1e-9) << u;
  }
}

} // namespace
} // namespace telka::glmjfj
