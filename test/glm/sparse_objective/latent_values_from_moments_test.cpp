#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "glm/sparse_objective/constraint_computation.hpp"
#include "glm/sparse_objective/feature_moments.hpp"
#include "model/loss_link/l2_loss_link.hpp"
#include "model/preprocessing/feature_normalization.hpp"
#include "model/sparse_regularizer/pseudo_elastic_net_regularizer.hpp"

namespace telka::glmc {
namespace {

using projection = mdlspc::variable_mapper::projection;

// A squared-error region over six correlated features and a bias: weights 0
// (+1), 3 (-1) and the bias 6 (free) on, the other four latent. At every
// penalty of the table, the latent values with the moments are the pass's
// to the bit where the pass's are negative, and at 0 or above, near the
// pass's, where those are not; the table's penalties give both kinds.
TEST(latent_values_from_moments, are_the_pass_values_wherever_a_weight_wants_to_turn_on) {
  constexpr long n = 300, p = 6;
  std::mt19937_64 rng(23);
  std::normal_distribution<double> normal(0.0, 1.0);
  n_array<double, 2> raw(n, p);
  n_array<double, 1> y(n);
  for (long s = 0; s < n; ++s) {
    double shared = normal(rng);
    for (long f = 0; f < p; ++f) raw(s, f) = 5.0 + 0.6 * shared + normal(rng) * (1.0 + 0.3 * f);
    y(s) = 2.0 * raw(s, 0) - 1.0 * raw(s, 3) + 0.5 * raw(s, 4) + normal(rng);
  }
  n_array<double, 1> means, scales;
  mdlpre::compute_feature_statistics(raw.cview(), true, true, true, means, scales);
  normalized_features features{.raw = raw.cview(), .means = means.cview(), .scales = scales.cview()};
  double mean = 0.0;
  for (long s = 0; s < n; ++s) mean += y(s) / n;
  for (long s = 0; s < n; ++s) y(s) -= mean;
  feature_moments moments;
  form_feature_moments(moments, features, y.cview());

  std::vector<projection> projections(p + 1, mdlspc::variable_mapper::variable_projection{0});
  projections[p] = mdlspc::variable_mapper::fixed_projection{0.0};
  mdlsr::pseudo_elastic_net_regularizer regularizer{mdlspc::variable_mapper(projections)};
  n_array<signed char, 1> signs(3);
  signs(0) = 1;
  signs(1) = -1;
  signs(2) = 0;
  constraint_bookkeeper bookkeeper(n_array<long, 1>{0, 3, p}, signs, n_array<long, 1>(shape<1>{0}),
                                   n_array<long, 1>{1, 2, 4, 5});
  // Weights away from the minimum, so that every latent gradient is large.
  n_array<double, 1> w{1.1, -0.7, 0.2};
  n_array<double, 2> eta(1, n);
  for (long s = 0; s < n; ++s) {
    eta(0, s) = 0.0;
    for (long j = 0; j < 3; ++j)
      for_each_normalized_value(features, bookkeeper.on_constraint_vector()(j) % (p + 1), s, s + 1,
                                [&](long, double v) { eta(0, s) += w(j) * v; });
  }
  mdll::l2_loss_link link;
  long negative = 0, positive = 0;
  for (double alpha : {0.0, 2.0, 4.0, 5.0, 6.0, 8.0, 30.0}) {
    n_array<double, 1> theta{alpha, 0.3};
    n_array<double, 1> pass(4), screened(4);
    latent_off_value_workspace plain{features, y.cview(), theta.cview(), eta.cview(), nullptr, {}};
    ASSERT_TRUE(compute_latent_off_abs_delta_vector(pass, plain, bookkeeper, link, regularizer));
    auto with_moments = features;
    with_moments.moments = &moments;
    latent_off_value_workspace fast{with_moments, y.cview(), theta.cview(), eta.cview(), nullptr, w.cview()};
    ASSERT_TRUE(compute_latent_off_abs_delta_vector(screened, fast, bookkeeper, link, regularizer));
    for (long t = 0; t < 4; ++t) {
      if (pass(t) < 0.0) {
        ++negative;
        EXPECT_EQ(screened(t), pass(t)) << alpha << " " << t;
      } else {
        ++positive;
        EXPECT_GE(screened(t), 0.0) << alpha << " " << t;
        EXPECT_NEAR(screened(t), pass(t), 1e-10 * (alpha * alpha + std::abs(pass(t)))) << alpha << " " << t;
      }
    }
  }
  EXPECT_GT(negative, 3);
  EXPECT_GT(positive, 3);
}

} // namespace
} // namespace telka::glmc
