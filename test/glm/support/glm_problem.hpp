#pragma once

// Small normalized GLM problems (features as rows, observations as columns,
// the bias row last) for the objective and fit tests.
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "glm/support/quartic_regularizer.hpp"
#include "glm/support/wide_multinomial_problem.hpp"
#include "model/loss_link/l2_loss_link.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"
#include "model/regularizer/ridge_regularizer.hpp"
#include "model/space/variable_mapper.hpp"
#include "n_array/type/n_array.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"

namespace telka::glmtest {

// softmax_five_classes: five classes, all rows, enough for the patchworks
// to take the pairwise products of the features.
enum class link_kind { squared_error, softmax_all_rows, softmax_with_reference, softmax_five_classes };

// The link's name in the names of parameterized tests.
inline char const* link_kind_name(link_kind kind) {
  static char const* const names[] = {"squared error", "softmax", "softmax with reference", "five classes"};
  return names[static_cast<int>(kind)];
}

struct glm_problem {
  long classes = 1;  // K
  long rows = 1;     // D
  long features = 0; // p
  long n = 0;
  std::shared_ptr<mdll::multilinear_loss_link const> link;
  std::shared_ptr<mdlr::regularizer const> regularizer;
  n_array<double, 2> x; // (p + 1) x n, bias row 1/sqrt(n)
  n_array<double, 1> y;
};

// With two_groups the feature weights of the first half of the features take
// hyperparameter 0 and the others hyperparameter 1 (biases unpenalized).
// With quartic the penalty is quartic_regularizer instead of the ridge.
inline glm_problem make_problem(link_kind kind, long p, long n, unsigned seed, bool two_groups = false,
                                bool quartic = false) {
  glm_problem problem;
  problem.features = p;
  problem.n = n;
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  switch (kind) {
  case link_kind::squared_error:
    problem.link = std::make_shared<mdll::l2_loss_link>();
    break;
  case link_kind::softmax_all_rows:
    problem.classes = 3;
    problem.link = std::make_shared<mdll::multinomial_logistic_loss_link>(3, 0);
    break;
  case link_kind::softmax_with_reference:
    problem.classes = 3;
    problem.link = std::make_shared<mdll::multinomial_logistic_loss_link>(3, 1);
    break;
  case link_kind::softmax_five_classes:
    problem.classes = 5;
    problem.link = std::make_shared<mdll::multinomial_logistic_loss_link>(5, 0);
    break;
  }
  problem.rows = problem.link->domain_extent();
  long variables = p + 1;
  problem.x = n_array<double, 2>(variables, n);
  for (long i = 0; i < n; ++i) {
    for (long f = 0; f < p; ++f) problem.x(f, i) = normal(rng) / std::sqrt(static_cast<double>(n));
    problem.x(p, i) = 1.0 / std::sqrt(static_cast<double>(n));
  }
  problem.y = n_array<double, 1>(n);
  // Targets that depend on the features, with noise, so the fit is not trivial.
  std::vector<double> beta(p);
  for (auto& b : beta) b = normal(rng);
  for (long i = 0; i < n; ++i) {
    double s = 0.0;
    for (long f = 0; f < p; ++f) s += beta[f] * problem.x(f, i) * std::sqrt(static_cast<double>(n));
    if (kind == link_kind::squared_error) {
      problem.y[i] = s + 0.5 * normal(rng);
    } else {
      double z = s + 0.8 * normal(rng);
      if (problem.classes == 3) {
        problem.y[i] = z < -0.5 ? 0.0 : (z < 0.5 ? 1.0 : 2.0);
      } else {
        problem.y[i] = z < -1.0 ? 0.0 : (z < -0.3 ? 1.0 : (z < 0.3 ? 2.0 : (z < 1.0 ? 3.0 : 4.0)));
      }
    }
  }
  auto mapper = make_feature_mapper(
      {.classes = problem.classes, .reference = problem.classes - problem.rows, .p = p, .n = n, .bias = true},
      two_groups);
  if (quartic) problem.regularizer = std::make_shared<quartic_regularizer>(std::move(mapper));
  else problem.regularizer = std::make_shared<mdlr::ridge_regularizer>(std::move(mapper));
  return problem;
}

// Inner options tight enough that the inner optimum is exact to rounding.
inline opttr::optimizer_options tight_inner_options() {
  opttr::optimizer_options o{};
  o.relative_value_tolerance = 1e-14;
  o.target_gradient_tolerance = 1e-11;
  o.acceptable_gradient_tolerance = 1e-9;
  o.rescale_hessian = true;
  o.trust_region_adjuster = {0.0, 0.25, 0.75, 0.25, 2.0, 2.220446049250313e-15};
  o.diagonal_threshold = 2.220446049250313e-16;
  return o;
}

// tight_inner_options with every defined step accepted. Near the optimum the
// value cannot resolve a Newton step's decrease, so under a ratio test the
// fit ends by a trust-region collapse a step earlier or later as rounding
// falls, its scaled gradient anywhere up to about sqrt(eps |f|), above the
// acceptable tolerance. Accepting every step lets the Newton iteration go on
// until the target test passes, so the inner optimum's scaled gradient is
// bounded by the target tolerance.
inline opttr::optimizer_options refit_inner_options() {
  opttr::optimizer_options o = tight_inner_options();
  o.trust_region_adjuster.accept_ratio = -std::numeric_limits<double>::max();
  return o;
}

} // namespace telka::glmtest
