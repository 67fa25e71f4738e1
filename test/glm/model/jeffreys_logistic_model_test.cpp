/*
 * Fits logistic regressions with few weights and checks the estimate and the Hessian returned with
 * it against closed forms, an independent computation and the objective itself. The fit helper
 * allocates the result, passes views of it to the model and lets the descriptor write through
 * them. Features are stored with one column per sample. The tests read the symmetric Hessian in
 * its lower triangle only.
 */
#include "glm/model/jeffreys_logistic_model.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "glm/model/glm_fit_options.hpp"
#include "glm/objective/jeffreys_posterior_objective.hpp"
#include "testing/array_builders.hpp"
#include "testing/finite_difference.hpp"

namespace telka::glmjfm {
namespace {

using testkit::vector_of;

struct fit_result {
  n_array<double, 1> weights;
  n_array<double, 2, linb::symmetric_structure> hessian;
};

fit_result fit(n_array_view<double const, 2> x, n_array_view<double const, 1> y) {
  model_options options{glmm::make_glm_optimizer_options(1e-3)};
  model_descriptor descriptor(options);
  long d = x.rows();
  fit_result r{n_array<double, 1>(d), n_array<double, 2, linb::symmetric_structure>(d, d)};
  // The model only views r's arrays, so r has to be allocated at its final size before this and
  // must not be resized during the fit.
  model m{r.weights.view(), r.hessian.view()};
  descriptor.fit(m, x, y);
  return r;
}

// An intercept-only problem with k positives among n samples: the estimate
// is logit((k + 1/2) / (n + 1)).
struct intercept_case {
  long n, k;
  double weight, hessian;
};

TEST(jeffreys_logistic_model, intercept_only) {
  for (auto c : {intercept_case{2, 1, 0.0, 0.75}, intercept_case{10, 3, -0.762140, 2.38636},
                 intercept_case{7, 7, 2.708050, 0.46875}}) {
    n_array<double, 2> x(shape<2>{1, c.n}, 1.0);
    n_array<double, 1> y(shape<1>{c.n}, 0.0);
    for (long s = 0; s < c.k; ++s) y(s) = 1.0;
    auto r = fit(x, y);
    EXPECT_NEAR(r.weights(0), c.weight, 5e-7) << c.n << " " << c.k;
    EXPECT_NEAR(r.weights(0), std::log((c.k + 0.5) / (c.n - c.k + 0.5)), 1e-6) << c.n << " " << c.k;
    // For an intercept alone the Hessian is (n + 1) p (1 - p) with p = (k + 1/2) / (n + 1): 3
    // positives of 10 give p = 3.5 / 11 and 11 * 0.31818 * 0.68182 = 2.38636.
    EXPECT_NEAR(r.hessian(0, 0), c.hessian, 5e-6) << c.n << " " << c.k;
  }
}

TEST(jeffreys_logistic_model, agrees_with_the_bias_reduced_estimate) {
  // numpy: Newton iterations on the modified score
  //   X^T (y - p + h (1/2 - p)) = 0, h_s = a_s x_s^T A^-1 x_s,
  // and the Hessian of F from second differences.
  std::vector<double> columns{1.0, -0.33, 2.43, 1.0, 0.11, 1.58,  1.0, -0.59, 0.19, 1.0, -1.19, -0.2,
                              1.0, 0.6,   -1.66, 1.0, 1.15, 1.86, 1.0, 0.64,  -0.98, 1.0, -0.87, -0.42,
                              1.0, 0.71,  0.06,  1.0, 0.0,  -0.11, 1.0, -0.63, -0.01, 1.0, -0.05, 0.25};
  n_array<double, 2> x(3, 12);
  // Each triple of the list is one sample, led by its intercept 1, so the linear copy relies on
  // column-major storage: entry (i, s) lies at i + 3 s.
  for (long k = 0; k < 36; ++k) x.data()[k] = columns[k];
  auto y = vector_of({0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0});
  auto r = fit(x, y);
  auto expected = vector_of({-0.5117773334338616, 1.2080128099632885, -0.593732210325366});
  EXPECT_LT(testkit::max_scaled_difference(r.weights, expected), 1e-5);
  std::vector<double> hessian{2.6472113390241243, 0.3961542205388468, 0.4994560320881191,
                              0.3961542205388468, 1.3384138242145125, 0.4886291371519746,
                              0.4994560320881191, 0.4886291371519746, 3.1729086025222837};
  for (long i = 0; i < 3; ++i)
    for (long j = i; j < 3; ++j) EXPECT_NEAR(r.hessian(j, i), hessian[j + 3 * i], 1e-4) << j << "," << i;

  // The returned Hessian is the objective's own at the returned weights.
  glmjfj::posterior_objective objective({y.cview(), x.cview()});
  auto state = objective.make_evaluation_state();
  ASSERT_TRUE(objective.compute_evaluation_state(r.weights.cview(), state.get()));
  n_array<double, 2, linb::symmetric_structure> h(3, 3);
  // Computed from the state filled in just before at the same weights; the exact comparison below
  // fails if the fit returns a Hessian left from an earlier iterate.
  ASSERT_TRUE(objective.compute_hessian(r.weights.cview(), state.get(), h.view()));
  for (long i = 0; i < 3; ++i)
    for (long j = i; j < 3; ++j) EXPECT_EQ(r.hessian(j, i), h(j, i));
}

TEST(jeffreys_logistic_model, separable_classes_have_finite_estimates) {
  // Maximum likelihood diverges here; the prior keeps the estimate finite.
  n_array<double, 2> x(2, 6);
  std::vector<double> t{-2, -1.5, -0.5, 0.5, 1.0, 3.0};
  for (long s = 0; s < 6; ++s) {
    x(0, s) = 1.0;
    x(1, s) = t[s];
  }
  auto y = vector_of({0, 0, 0, 1, 1, 1});
  auto r = fit(x, y);
  for (long i = 0; i < 2; ++i) EXPECT_TRUE(std::isfinite(r.weights(i)));
  EXPECT_GT(r.weights(1), 0.0);
  EXPECT_GT(r.hessian(0, 0), 0.0);
  // A positive leading entry and a positive determinant make a symmetric 2 x 2 matrix positive
  // definite.
  EXPECT_GT(r.hessian(0, 0) * r.hessian(1, 1) - r.hessian(1, 0) * r.hessian(1, 0), 0.0);
}

} // namespace
} // namespace telka::glmjfm
