// The inner weight fit of the dense GLM takes its step search's linear
// algebra from the sample-space form of the Hessian when the weights
// outnumber n D; the fit must then be the dense one up to rounding. The
// dense path is the oracle: the same objective behind a wrapper that offers
// no sample-space form.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "glm/algorithm/variable_mapper_utility.hpp"
#include "glm/objective/glm_loss_objective.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"
#include "model/regularizer/ridge_regularizer.hpp"
#include "n_array/n_array.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"

namespace telka::glmj {
namespace {

// Counts the factorizations of the wrapped objective's sample-space form.
class counting_system final : public optb::shifted_hessian_system {
public:
  counting_system(std::unique_ptr<optb::shifted_hessian_system> inner, long& count)
      : inner_(std::move(inner)), count_(&count) {}
  bool factor(double shift) override {
    ++*count_;
    return inner_->factor(shift);
  }
  void solve(n_array_view<double, 1> b) const override { inner_->solve(b); }

private:
  std::unique_ptr<optb::shifted_hessian_system> inner_;
  long* count_;
};

enum class offered_form { none, counted };

// Every operation of the wrapped objective; its sample-space form either
// withheld (the dense oracle) or counted.
class forwarding_objective final : public optj::objective {
public:
  forwarding_objective(optj::objective& inner, offered_form form) : inner_(&inner), form_(form) {}
  std::unique_ptr<optb::shifted_hessian_system> make_shifted_hessian_system(optj::point_view x,
                                                                           optj::evaluation_state const* state,
                                                                           optj::point_view scale) const override {
    if (form_ == offered_form::none) return nullptr;
    auto system = inner_->make_shifted_hessian_system(x, state, scale);
    if (!system) return nullptr;
    return std::make_unique<counting_system>(std::move(system), factorizations);
  }
  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override {
    return inner_->make_evaluation_state();
  }
  bool compute_evaluation_state(optj::point_view x, optj::evaluation_state* state) const override {
    return inner_->compute_evaluation_state(x, state);
  }
  bool compute_value(optj::point_view x, optj::evaluation_state* state, double& value) override {
    return inner_->compute_value(x, state, value);
  }
  bool compute_gradient(optj::point_view x, optj::evaluation_state* state, optj::gradient_view g) override {
    return inner_->compute_gradient(x, state, g);
  }
  bool compute_hessian(optj::point_view x, optj::evaluation_state* state, optj::hessian_view h) override {
    return inner_->compute_hessian(x, state, h);
  }
  bool compute_gradient_hessian(optj::point_view x, optj::evaluation_state* state, optj::gradient_view g,
                                optj::hessian_view h) override {
    return inner_->compute_gradient_hessian(x, state, g, h);
  }

  mutable long factorizations = 0;

private:
  optj::objective* inner_;
  offered_form form_;
};

struct wide_case {
  std::string name;
  long classes;
  long reference; // F
  long p;
  long n;
  bool bias;
};

// n D against m = D (p + b) - (F = 0 and b ? 1 : 0), on both sides of the
// switch and at it, both links, with and without bias.
std::vector<wide_case> wide_cases() {
  return {
      {"all rows, bias, nD = m - 2", 3, 0, 6, 6, true},    // m = 20, nD = 18
      {"all rows, bias, nD = m + 1", 3, 0, 6, 7, true},    // m = 20, nD = 21
      {"all rows, no bias, nD = m - 3", 3, 0, 7, 6, false}, // m = 21, nD = 18
      {"all rows, no bias, nD = m", 3, 0, 7, 7, false},     // m = 21
      {"reference, bias, nD = m - 2", 3, 1, 7, 7, true},   // m = 16, nD = 14
      {"reference, bias, nD = m", 3, 1, 7, 8, true},       // m = 16
      {"reference, no bias, nD = m - 2", 3, 1, 9, 8, false}, // m = 18, nD = 16
      {"reference, no bias, nD = m + 2", 3, 1, 9, 10, false},
      {"two classes all rows, bias, nD = m - 1", 2, 0, 10, 10, true}, // m = 21, nD = 20
      {"two classes all rows, bias, nD = m + 1", 2, 0, 10, 11, true}, // m = 21, nD = 22
      {"wide: three classes, p = 60, n = 9", 3, 0, 60, 9, true},
  };
}

TEST(glm_loss_sample_space, inner_fits_equal_the_dense_ones) {
  for (auto const& c : wide_cases()) {
    SCOPED_TRACE(c.name);
    long d = c.classes - c.reference, variables = c.p + (c.bias ? 1 : 0);
    std::mt19937_64 rng(21);
    std::normal_distribution<double> normal;
    n_array<double, 2> x(variables, c.n);
    n_array<double, 1> y(c.n);
    for (long i = 0; i < c.n; ++i) {
      for (long f = 0; f < c.p; ++f) x(f, i) = normal(rng);
      if (c.bias) x(c.p, i) = 1.0;
      y(i) = static_cast<double>(i % c.classes);
    }
    mdll::multinomial_logistic_loss_link link(c.classes, c.reference);
    mdlr::ridge_regularizer ridge(
        glma::make_variable_mapper(mdlspc::variable_mapper{}, c.p, c.bias, false, c.classes, d));
    long m = ridge.domain_extent();
    glm_loss_objective objective(link, ridge, x.cview(), y.cview());
    forwarding_objective dense(objective, offered_form::none);
    forwarding_objective counted(objective, offered_form::counted);
    // Stop tests decided well above rounding, so that both paths stop at the
    // same iterate: a step whose value change is a unit of rounding of the
    // value is accepted or not by the rounding of either path.
    opttr::optimizer_options options{.relative_value_tolerance = 1e-7,
                                     .target_gradient_tolerance = 1e-5,
                                     .acceptable_gradient_tolerance = 1e-5,
                                     .rescale_hessian = true,
                                     .trust_region_adjuster = {0.0, 0.25, 0.75, 0.25, 2.0, 2.220446049250313e-15},
                                     .diagonal_threshold = 2.220446049250313e-16};
    opttr::optimizer optimizer(options);
    for (double theta : {0.3, 2.0}) {
      SCOPED_TRACE("theta " + std::to_string(theta));
      objective.set_lambda_vector(n_array<double, 1>({1}, theta).cview());
      n_array<double, 1> start({m}, 0.0);
      counted.factorizations = 0;
      auto structured = opttr::minimize(optimizer, counted, start.cview());
      auto reference = opttr::minimize(optimizer, dense, start.cview());
      ASSERT_TRUE(structured.converged);
      ASSERT_TRUE(reference.converged);
      // The form is taken exactly when it has fewer rows than the weights.
      auto system = objective.make_shifted_hessian_system(structured.x.cview(), structured.evaluation_state.get(),
                                                          n_array<double, 1>({m}, 1.0).cview());
      EXPECT_EQ(system != nullptr, c.n * d < m);
      EXPECT_EQ(counted.factorizations > 0, c.n * d < m);
      double scale = 0.0;
      for (long j = 0; j < m; ++j) scale = std::max(scale, std::fabs(reference.x(j)));
      for (long j = 0; j < m; ++j) EXPECT_NEAR(structured.x(j), reference.x(j), 1e-10 * scale) << j;
      EXPECT_NEAR(structured.value, reference.value, 1e-10 * std::fabs(reference.value));
    }
  }
}

} // namespace
} // namespace telka::glmj
