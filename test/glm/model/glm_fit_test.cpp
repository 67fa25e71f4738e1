/*
 * Fits small seeded problems through the regression and classification descriptors and compares
 * the results with references computed here: a closed-form ridge solution, refits at neighbouring
 * hyperparameters, or leave-one-out means. A test builds raw data, fills in an options record,
 * moves it into a descriptor and calls fit, which writes the model, the normalizer, the
 * hyperparameters and the leave-one-out losses into a result record. A hyperparameter specifier in
 * the options fixes theta and leaves the optimizer result empty; without one, theta is searched
 * for. Other tests pin failure messages and the option defaults that the numerical tests rely on.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/system/panic.hpp"
#include "glm/model/glm_classification_model_descriptor.hpp"
#include "glm/model/glm_fitter.hpp"
#include "glm/model/glm_regression_model_descriptor.hpp"
#include "glm/objective/glm_aloocv_objective.hpp"
#include "glm/objective/glm_loss_objective.hpp"
#include "model/loss_link/l2_loss_link.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::glmm {
namespace {

// n x p features on different scales and offsets, so that the normalization
// matters, and targets that depend on them.
struct raw_problem {
  n_array<double, 2> x;
  n_array<double, 1> y;
};

// The features are drawn column by column before the noise of the targets, so reordering the loops
// changes the data of the tests that share this generator. Feature j has mean 3j and standard
// deviation 1 + j; the target is 2 plus 0.7 times the even features minus 0.4 times the odd ones,
// with unit noise.
raw_problem make_regression(long n, long p, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  raw_problem r{n_array<double, 2>(n, p), n_array<double, 1>(n)};
  for (long j = 0; j < p; ++j)
    for (long i = 0; i < n; ++i) r.x(i, j) = 3.0 * j + (1.0 + j) * normal(rng);
  for (long i = 0; i < n; ++i) {
    double s = 2.0;
    for (long j = 0; j < p; ++j) s += (j % 2 == 0 ? 0.7 : -0.4) * r.x(i, j);
    r.y[i] = s + normal(rng);
  }
  return r;
}

// Labels cycle through the classes, so 90 observations of 3 classes give 30 of each. Feature label
// % p is raised by 1.5, which ties the features to the class, and column j is offset by j.
raw_problem make_classification(long n, long p, long classes, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  raw_problem r{n_array<double, 2>(n, p), n_array<double, 1>(n)};
  for (long i = 0; i < n; ++i) {
    long label = i % classes;
    for (long j = 0; j < p; ++j) r.x(i, j) = normal(rng) + (j == label % p ? 1.5 : 0.0) + j;
    r.y[i] = 10.0 * label + 3.0;  // labels 3, 13, 23: turned into class indexes
  }
  return r;
}

std::function<std::shared_ptr<mdll::multilinear_loss_link const>(long, long)> l2_factory() {
  return [](long, long) { return std::make_shared<mdll::l2_loss_link>(); };
}
std::function<std::shared_ptr<mdll::multilinear_loss_link const>(long, long)> softmax_factory(long references) {
  return [references](long k, long) { return std::make_shared<mdll::multinomial_logistic_loss_link>(k, references); };
}

// Predictor k of observation i on the input scale.
double predict(glm_model const& model, n_array<double, 2> const& x, long i, long k) {
  double s = model.bias_vector[k];
  for (long j = 0; j < model.weight_matrix.columns(); ++j) s += model.weight_matrix(k, j) * x(i, j);
  return s;
}

// The ridge fit on the normalized data in closed form, (X X^T + Lambda^2) w = X y,
// with every feature weight penalized by theta^2 and the bias free.
std::vector<double> closed_form_predictions(mdlpre::model_normalizer const& normalizer, raw_problem const& r,
                                            double theta) {
  auto scope = make_scoped_allocator();
  auto xt = normalizer.transform_feature_matrix(scope, r.x.cview());
  long n = xt.rows(), v = xt.columns();
  bool bias = normalizer.with_bias();
  testkit::dense a(v, v), b(v, 1);
  for (long i = 0; i < n; ++i)
    for (long f = 0; f < v; ++f) {
      // Uses the raw targets, which matches the fit only while the normalizer leaves targets
      // alone; center_target and rescale_target are both false by default, and the regression
      // tests keep them so.
      b(f, 0) += xt(i, f) * r.y[i];
      for (long g = 0; g < v; ++g) a(f, g) += xt(i, f) * xt(i, g);
    }
  // The bias column is the last one and stays unpenalized. With 3 features and a bias, v is 4 and
  // theta^2 goes on entries 0 to 2; without a bias, v is the number of features and all of them
  // are penalized.
  for (long f = 0; f < v - (bias ? 1 : 0); ++f) a(f, f) += theta * theta;
  auto w = testkit::multiply(testkit::inverse(a), b);
  std::vector<double> u(n);
  for (long i = 0; i < n; ++i)
    for (long f = 0; f < v; ++f) u[i] += w(f, 0) * xt(i, f);
  return u;
}

// Runs the fit inside a recovery scope and returns the panic's text and the
// line it wrote to standard error.
template <class F>
std::pair<std::string, std::string> panic_of(F&& fit) {
  bassy::panic_recovery_scope scope;
  ::testing::internal::CaptureStderr();
  std::string text;
  try {
    fit();
  } catch (bassy::panic_error const& e) {
    text = e.what();
  }
  return {text, ::testing::internal::GetCapturedStderr()};
}

// The inner tolerances are far below the defaults of 1e-4 because the tests compare predictions
// with a closed form to within 1e-9. The outer optimizer keeps its defaults.
glm_regression_model_options regression_options() {
  glm_regression_model_options options;
  options.loss_link_factory = l2_factory();
  options.fit.inner_optimizer.relative_value_tolerance = 1e-14;
  options.fit.inner_optimizer.target_gradient_tolerance = 1e-11;
  return options;
}

TEST(glm_fit, given_hyperparameters_are_used_as_they_are) {
  auto r = make_regression(40, 3, 1);
  auto options = regression_options();
  options.fit.hyperparameter_specifier = [](n_array_view<double, 1> theta) { theta[0] = 0.75; };
  glm_regression_model_descriptor descriptor(std::move(options));
  glm_regression_fit_result result;
  descriptor.fit(result, r.x.cview(), r.y.cview());
  ASSERT_EQ(result.hyperparameter_vector.size(), 1);
  EXPECT_EQ(result.hyperparameter_vector[0], 0.75);
  EXPECT_FALSE(result.optimizer_result.has_value());
  ASSERT_EQ(result.model.weight_matrix.rows(), 1);
  ASSERT_EQ(result.model.weight_matrix.columns(), 3);
  ASSERT_EQ(result.model.bias_vector.size(), 1);
  ASSERT_EQ(result.aloocv_loss_vector.size(), 40);
  double mean = 0.0;
  // mean holds the sum until the division below, so the tolerance is relative to the sum of the
  // losses. aloocv_value is their mean, not their sum.
  for (long i = 0; i < 40; ++i) mean += result.aloocv_loss_vector[i];
  EXPECT_NEAR(result.aloocv_value, mean / 40.0, 1e-12 * mean);
  // The model on the input scale predicts what the normalized ridge fit does.
  auto expected = closed_form_predictions(result.normalizer, r, 0.75);
  for (long i = 0; i < 40; ++i) EXPECT_NEAR(predict(result.model, r.x, i, 0), expected[i], 1e-9);
}

TEST(glm_fit, a_model_without_bias_keeps_the_centring_in_its_bias) {
  auto r = make_regression(30, 2, 2);
  auto options = regression_options();
  options.normalizer.with_bias = false;
  options.fit.hyperparameter_specifier = [](n_array_view<double, 1> theta) { theta[0] = 0.3; };
  glm_regression_model_descriptor descriptor(std::move(options));
  glm_regression_fit_result result;
  descriptor.fit(result, r.x.cview(), r.y.cview());
  EXPECT_EQ(result.normalizer.num_features(), 2);
  auto expected = closed_form_predictions(result.normalizer, r, 0.3);
  for (long i = 0; i < 30; ++i) EXPECT_NEAR(predict(result.model, r.x, i, 0), expected[i], 1e-9);
  // Centred features without an intercept: the bias is minus the centring terms.
  double bias = 0.0;
  auto mean = result.normalizer.feature_mean_vector();
  // The normalized predictor is the sum of w_j (x_j - mean_j) once the feature scale has been
  // absorbed into w_j, so its constant part is minus the sum of w_j mean_j. The weights used here
  // are the ones on the input scale, which is why no scale factor appears.
  for (long j = 0; j < 2; ++j) bias -= result.model.weight_matrix(0, j) * mean[j];
  EXPECT_NEAR(result.model.bias_vector[0], bias, 1e-12);
}

TEST(glm_fit, chosen_hyperparameters_minimize_the_aloocv_loss) {
  auto r = make_regression(60, 4, 3);
  glm_regression_model_descriptor descriptor(regression_options());
  glm_regression_fit_result result;
  descriptor.fit(result, r.x.cview(), r.y.cview());
  ASSERT_TRUE(result.optimizer_result.has_value());
  auto const& outer = *result.optimizer_result;
  EXPECT_TRUE(outer.converged);
  EXPECT_LT(outer.termination_condition.scaled_gradient_norm, 1e-4);
  // The gradient vanishes relative to the curvature along theta.
  EXPECT_LT(std::fabs(outer.gradient[0]) / std::sqrt(std::fabs(outer.hessian(0, 0))), 1e-4);
  EXPECT_EQ(result.hyperparameter_vector[0], outer.x[0]);
  double best = result.aloocv_value;
  // Refits with theta 10 percent below and above the chosen value, all else being equal. Both
  // losses must be strictly larger, which a maximum or an inflection point would fail although its
  // gradient vanishes too.
  for (double factor : {0.9, 1.1}) {
    auto options = regression_options();
    double theta = outer.x[0] * factor;
    options.fit.hyperparameter_specifier = [theta](n_array_view<double, 1> t) { t[0] = theta; };
    glm_regression_model_descriptor other(std::move(options));
    glm_regression_fit_result nearby;
    other.fit(nearby, r.x.cview(), r.y.cview());
    EXPECT_GT(nearby.aloocv_value, best);
  }
}

// The parameter is the number of reference classes: 0 gives each of the 3 classes a row of
// weights, 1 leaves one class without a row.
class classification_fit : public ::testing::TestWithParam<long> {};

TEST_P(classification_fit, chosen_hyperparameters_give_a_stationary_aloocv_loss) {
  long references = GetParam();
  auto r = make_classification(90, 3, 3, 4);
  glm_classification_model_options options;
  options.loss_link_factory = softmax_factory(references);
  options.normalizer.sign_targets = false;
  glm_classification_model_descriptor descriptor(std::move(options));
  glm_classification_fit_result result;
  descriptor.fit(result, r.x.cview(), r.y.cview());
  long rows = 3 - references;
  ASSERT_EQ(result.model.weight_matrix.rows(), rows);
  ASSERT_EQ(result.model.weight_matrix.columns(), 3);
  ASSERT_EQ(result.model.bias_vector.size(), rows);
  ASSERT_TRUE(result.optimizer_result.has_value());
  auto const& outer = *result.optimizer_result;
  EXPECT_TRUE(outer.converged);
  // 0.1 is the default gradient target of the outer optimizer for classification, looser than the
  // 1e-4 used for regression.
  EXPECT_LT(outer.termination_condition.scaled_gradient_norm, 0.1);
  EXPECT_GT(outer.x[0], 0.0);
  // Weights of the normalized fit: D p' with the last class's bias missing
  // when every class has a row.
  long m = static_cast<glmj::glm_aloocv_evaluation_state const&>(*outer.evaluation_state).inner_result.x.size();
  // With 3 features and a bias, 3 rows would have 12 weights. Adding one constant to all biases
  // leaves softmax probabilities unchanged, so one bias is dropped and 11 remain. With a reference
  // class there is no such freedom, and 2 rows keep all 8.
  EXPECT_EQ(m, references == 0 ? 3 * 4 - 1 : 2 * 4);
  // The model reproduces the normalized predictors on the input scale.
  auto const& state = static_cast<glmj::glm_aloocv_evaluation_state const&>(*outer.evaluation_state);
  // The outer state holds the inner fit, whose own state holds the predictors computed from
  // normalized data. The casts are unchecked, so they hold only while the descriptor fits with
  // these two objective types.
  auto const& inner = static_cast<glmj::glm_loss_evaluation_state const&>(*state.inner_result.evaluation_state);
  for (long i = 0; i < 90; ++i)
    for (long k = 0; k < rows; ++k) EXPECT_NEAR(predict(result.model, r.x, i, k), inner.predictor_matrix(k, i), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(reference_classes, classification_fit, ::testing::Values(0L, 1L));

TEST(glm_fit, more_classes_than_labels_is_not_handled) {
  auto r = make_classification(20, 2, 2, 5);
  glm_classification_model_options options;
  options.loss_link_factory = softmax_factory(0);
  options.normalizer.sign_targets = false;
  // The data hold 2 distinct labels, so asking for 3 classes leaves one without observations. The
  // other classification tests keep num_classes at its default of 0.
  options.normalizer.num_classes = 3;
  glm_classification_model_descriptor descriptor(std::move(options));
  glm_classification_fit_result result;
  auto [text, line] = panic_of([&] { descriptor.fit(result, r.x.cview(), r.y.cview()); });
  EXPECT_EQ(text, "not ready to handle this case yet");
  // The text on standard error also names the place that raised the panic, so the expected string
  // has to follow when that source changes.
  EXPECT_EQ(line, "src/glm/model/glm_classification_model_descriptor:36 panic: not ready to handle this case yet\n");
}

TEST(glm_fit, reserved_provider_without_specifier_is_not_implemented) {
  auto r = make_regression(10, 2, 6);
  auto options = regression_options();
  options.fit.reserved_provider = [] {};
  glm_regression_model_descriptor descriptor(std::move(options));
  glm_regression_fit_result result;
  auto [text, line] = panic_of([&] { descriptor.fit(result, r.x.cview(), r.y.cview()); });
  EXPECT_EQ(text, "not implemented yet");
  EXPECT_EQ(line, "src/glm/model/glm_fitter:116 panic: not implemented yet\n");
}

TEST(glm_fit, given_hyperparameters_where_the_fit_is_undefined_fail) {
  auto r = make_regression(10, 2, 6);
  // One NaN target makes the summed loss NaN for any weights. With theta given there is no outer
  // search that could move to another value, so the fit ends in a panic.
  r.y[4] = std::numeric_limits<double>::quiet_NaN();
  auto options = regression_options();
  options.fit.hyperparameter_specifier = [](n_array_view<double, 1> theta) { theta[0] = 1.0; };
  glm_regression_model_descriptor descriptor(std::move(options));
  glm_regression_fit_result result;
  auto [text, line] = panic_of([&] { descriptor.fit(result, r.x.cview(), r.y.cview()); });
  EXPECT_EQ(text, "objective undefined");
  EXPECT_EQ(line, "src/glm/model/glm_fitter:77 panic: objective undefined\n");
}

TEST(glm_fit, problems_without_observations_or_with_mismatched_targets_fail_clearly) {
  glm_regression_model_descriptor descriptor(regression_options());
  glm_regression_fit_result result;
  n_array<double, 2> empty(0, 3);
  n_array<double, 1> no_targets(0L);
  // Bad shapes are reported by exceptions, not panics, so no recovery scope is needed.
  EXPECT_THROW(descriptor.fit(result, empty.cview(), no_targets.cview()), std::invalid_argument);
  auto r = make_regression(10, 2, 7);
  n_array<double, 1> short_targets(shape<1>{9}, 0.0);
  try {
    descriptor.fit(result, r.x.cview(), short_targets.cview());
    FAIL() << "the fit went through";
  } catch (std::invalid_argument const& e) {
    EXPECT_EQ(std::string(e.what()), "the feature matrix has 10 observations but the target vector has 9");
  }
}

} // namespace
} // namespace telka::glmm

namespace telka::glmm {
namespace {

// Without features the model is a free intercept: no hyperparameter, the
// mean as prediction and the leave-one-out means as ALO predictions.
TEST(glm_fit, an_intercept_only_model_has_exact_leave_one_out_losses) {
  long n = 7;
  n_array<double, 2> x(n, 0L);
  n_array<double, 1> y{1.0, 4.0, 2.0, 8.0, 5.0, 7.0, 0.5};
  glm_regression_model_descriptor descriptor(regression_options());
  glm_regression_fit_result result;
  descriptor.fit(result, x.cview(), y.cview());
  // With no feature weight there is nothing to penalize and so no theta to choose, yet the
  // optimizer result is still filled in and counts as converged.
  EXPECT_EQ(result.hyperparameter_vector.size(), 0);
  ASSERT_TRUE(result.optimizer_result.has_value());
  EXPECT_TRUE(result.optimizer_result->converged);
  double sum = 0.0;
  for (long i = 0; i < n; ++i) sum += y[i];
  EXPECT_NEAR(result.model.bias_vector[0], sum / n, 1e-12);
  EXPECT_EQ(result.model.weight_matrix.columns(), 0);
  for (long i = 0; i < n; ++i) {
    // The fit without observation i is the mean of the others. The targets sum to 27.5, so for the
    // first one it is 26.5 / 6 = 4.4167 and the loss is 3.4167^2, about 11.674. The approximation
    // is exact here because the loss is quadratic.
    double loo = (sum - y[i]) / (n - 1);
    EXPECT_NEAR(result.aloocv_loss_vector[i], (loo - y[i]) * (loo - y[i]), 1e-10);
  }
}

TEST(glm_fit, a_model_without_any_weight_fails_clearly) {
  n_array<double, 2> x(4, 0L);
  n_array<double, 1> y{1.0, 2.0, 3.0, 4.0};
  auto options = regression_options();
  // The intercept is the one weight left in a problem without features; taking it away too leaves
  // nothing to solve for.
  options.normalizer.with_bias = false;
  glm_regression_model_descriptor descriptor(std::move(options));
  glm_regression_fit_result result;
  try {
    descriptor.fit(result, x.cview(), y.cview());
    FAIL() << "the fit went through";
  } catch (std::invalid_argument const& e) {
    EXPECT_EQ(std::string(e.what()), "the model has no weights to fit");
  }
}

} // namespace
} // namespace telka::glmm

namespace telka::glmm {
namespace {

// Checks the settings shared by the outer and inner optimizers of both records. The gradient
// target is a parameter since it is the one value that differs: 0.1 for the outer classification
// search and 1e-4 elsewhere.
void expect_glm_optimizer_words(opttr::optimizer_options const& o, double target) {
  EXPECT_EQ(o.relative_value_tolerance, 1e-4);
  EXPECT_EQ(o.target_gradient_tolerance, target);
  EXPECT_EQ(o.acceptable_gradient_tolerance, 0.01);
  EXPECT_TRUE(o.rescale_hessian);
  EXPECT_EQ(o.trust_region_adjuster.accept_ratio, 0.0);
  EXPECT_EQ(o.trust_region_adjuster.shrink_ratio, 0.25);
  EXPECT_EQ(o.trust_region_adjuster.expand_ratio, 0.75);
  EXPECT_EQ(o.trust_region_adjuster.shrink_factor, 0.25);
  EXPECT_EQ(o.trust_region_adjuster.expand_factor, 2.0);
  EXPECT_EQ(o.trust_region_adjuster.give_up_tolerance, 10 * 0x1p-52);
  EXPECT_EQ(o.diagonal_threshold, 0x1p-52);
}

TEST(glm_fit_options, defaults_of_the_regression_and_classification_records) {
  glm_regression_model_options regression;
  EXPECT_FALSE(regression.normalizer.center_target);
  EXPECT_TRUE(regression.normalizer.center_features);
  EXPECT_TRUE(regression.normalizer.with_bias);
  EXPECT_FALSE(regression.normalizer.rescale_target);
  EXPECT_TRUE(regression.normalizer.rescale_features);
  EXPECT_FALSE(regression.loss_link_factory);
  ASSERT_NE(regression.regularizer_factory, nullptr);
  EXPECT_FALSE(regression.fit.hyperparameter_specifier);
  EXPECT_FALSE(regression.fit.reserved_provider);
  expect_glm_optimizer_words(regression.fit.outer_optimizer, 1e-4);
  expect_glm_optimizer_words(regression.fit.inner_optimizer, 1e-4);

  glm_classification_model_options classification;
  EXPECT_TRUE(classification.normalizer.center_features);
  EXPECT_TRUE(classification.normalizer.rescale_features);
  EXPECT_TRUE(classification.normalizer.with_bias);
  EXPECT_EQ(classification.normalizer.num_classes, 0);
  EXPECT_TRUE(classification.normalizer.sign_targets);
  expect_glm_optimizer_words(classification.fit.outer_optimizer, 0.1);
  expect_glm_optimizer_words(classification.fit.inner_optimizer, 1e-4);
}

TEST(glm_fit_options, the_default_regularizer_is_a_ridge_with_free_biases) {
  glm_regression_model_options options;
  n_array<double, 2> x(5, 2);
  n_array<double, 1> y(5);
  auto regularizer = options.regularizer_factory->make_regularizer(x.cview(), y.cview(), true, 3, 3);
  // Three rows of two feature weights and a bias make 9, less the one bias that is dropped, so w
  // below has 8 entries.
  EXPECT_EQ(regularizer->domain_extent(), 3 * 3 - 1);
  EXPECT_EQ(regularizer->num_hyperparameters(), 1);
  n_array<double, 1> theta{2.0}, w(shape<1>{8}, 1.0);
  double value = 0.0;
  // The penalty is theta^2 times the sum of squared weights, without a factor of one half. The
  // squared-error loss has none either, which is why the closed form above adds theta^2 to the
  // diagonal as it is.
  ASSERT_TRUE(regularizer->compute_value(theta.cview(), w.cview(), value));
  EXPECT_EQ(value, 4.0 * 6);  // six feature weights, the two biases free
}

} // namespace
} // namespace telka::glmm

namespace telka::glmm {
namespace {

// One label leaves nothing to classify: the fit fails with an exception and
// does not crash, whichever form the link takes.
TEST(glm_fit, a_single_class_fails_without_crashing) {
  auto r = make_classification(12, 2, 1, 9);
  for (long references : {0L, 1L}) {
    glm_classification_model_options options;
    options.loss_link_factory = softmax_factory(references);
    options.normalizer.sign_targets = false;
    glm_classification_model_descriptor descriptor(std::move(options));
    glm_classification_fit_result result;
    // No recovery scope is open here, so the failure has to arrive as an ordinary exception; its
    // type is left open.
    EXPECT_ANY_THROW(descriptor.fit(result, r.x.cview(), r.y.cview())) << references;
  }
}

} // namespace
} // namespace telka::glmm
