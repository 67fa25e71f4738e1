/*
 * Checks the constraint values, gradients and Hessians of a region against directly computed
 * numbers and finite differences. In region_fixture, at() turns one theta into weights,
 * predictors, their derivatives and a filled link workspace, and values_of and derivatives_of pass
 * these on in the form the tested functions take. The constraint vector has a fixed order: the
 * regularizer's own constraints, the signed on weights, then the lower and the upper constraints
 * of the active off weights. With constrained_net the first block has one entry and shifts the
 * others by one.
 */
#include "glm/sparse_objective/constraint_computation.hpp"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "glm/support/given_features.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"
#include "model/sparse_regularizer/pseudo_elastic_net_regularizer.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "testing/finite_difference.hpp"

namespace telka::glmc {
namespace {

using projection = mdlspc::variable_mapper::projection;

// The elastic net with one extra constraint on theta, c(theta) = theta_1 -
// 0.1 theta_0^2, so that the regularizer block of the constraint vector is
// not empty.
class constrained_net final : public mdlsr::pseudo_regularizer {
public:
  // net_ takes over the mapper and answers everything but the constraint count and the three
  // constraint methods, which are defined here.
  explicit constrained_net(mdlspc::variable_mapper&& mapper) : net_(std::move(mapper)) {}
  long domain_extent() const override { return net_.domain_extent(); }
  long num_hyperparameters() const override { return net_.num_hyperparameters(); }
  // Must match the single constraint, last index 0, that the gradient and Hessian methods below
  // write.
  long num_constraints() const override { return 1; }
  long get_activity_hyperparameter_index_of(long i) const override {
    return net_.get_activity_hyperparameter_index_of(i);
  }
  double compute_annihilating_value(double h) const override { return net_.compute_annihilating_value(h); }
  double compute_annihilating_inverse_value(double v) const override {
    return net_.compute_annihilating_inverse_value(v);
  }
  double compute_annihilating_derivative1(double h) const override {
    return net_.compute_annihilating_derivative1(h);
  }
  double compute_annihilating_derivative2(double h) const override {
    return net_.compute_annihilating_derivative2(h);
  }
  bool compute_value(double& v, vector_type t, vector_type w, index_vector_type a, sign_vector_type s) const override {
    return net_.compute_value(v, t, w, a, s);
  }
  mdlr::regularizer_status compute_grad1_weight_vector(vector_output o, vector_type t, vector_type w, index_vector_type a,
                                  sign_vector_type s) const override {
    return net_.compute_grad1_weight_vector(o, t, w, a, s);
  }
  mdlr::regularizer_status compute_grad2_weight_vector(vector_output o, vector_type t, vector_type w, index_vector_type a,
                                  sign_vector_type s) const override {
    return net_.compute_grad2_weight_vector(o, t, w, a, s);
  }
  mdlr::regularizer_status compute_grad1_weight_derivative1_matrix(mdlsr::sparse_matrix_type& o, vector_type t, vector_type w,
                                              index_vector_type a, sign_vector_type s) const override {
    return net_.compute_grad1_weight_derivative1_matrix(o, t, w, a, s);
  }
  mdlr::regularizer_status compute_grad2_weight_derivative1_matrix(mdlsr::sparse_matrix_type& o, vector_type t, vector_type w,
                                              index_vector_type a, sign_vector_type s) const override {
    return net_.compute_grad2_weight_derivative1_matrix(o, t, w, a, s);
  }
  void compute_constraint_value(vector_output out, vector_type theta) const override {
    out(0) = theta(1) - 0.1 * theta(0) * theta(0);
  }
  // The first index is the entry of theta, the second the constraint: at theta = (0.6, -0.4) the
  // column is (-0.12, 1).
  void compute_constraint_gradient(n_array_view<double, 2> out, vector_type theta) const override {
    out(0, 0) = -0.2 * theta(0);
    out(1, 0) = 1.0;
  }
  // The constraint is quadratic, so theta is not needed. All four entries are written, zeros too,
  // so nothing depends on what out held before.
  void compute_constraint_hessian(n_array_view<double, 3> out, vector_type) const override {
    out(0, 0, 0) = -0.2;
    out(1, 0, 0) = 0.0;
    out(0, 1, 0) = 0.0;
    out(1, 1, 0) = 0.0;
  }

private:
  mdlsr::pseudo_elastic_net_regularizer net_;
};

// Three classes (softmax over all three rows), two features and a bias, so
// nine weights; every weight takes hyperparameter group 0 except the bias of
// class 0, which is fixed. The region: on {0 (+1), 2 (no sign), 7 (-1)},
// active off {1, 4, 6}, inactive off {3, 5, 8}; the active classes are 0
// and 2, class 1 has no on weight (predictor 0).
//
// The inner solution is replaced by smooth functions of theta = (alpha,
// beta): eta(theta) = e0 + P theta + theta^T Q theta / 2 for the two active
// rows, w(theta) = w0 + W1 theta + theta^T W2 theta / 2, with exact
// derivatives, so that finite differences of the constraint values check
// their gradients and Hessians.
struct region_fixture {
  static constexpr long n = 7;
  static constexpr long p = 3;
  static constexpr long k = 2;
  static constexpr long active_rows = 2;
  mdll::multinomial_logistic_loss_link link{3, 0};
  std::unique_ptr<mdlsr::pseudo_regularizer> regularizer;
  constraint_bookkeeper bookkeeper;
  n_array<double, 2> xt = n_array<double, 2>(p, n);
  glmtest::given_features features;
  n_array<double, 1> y = n_array<double, 1>(n);
  // Row r of the predictors belongs to class active_classes(r), so row 1 is class 2, not class 1.
  n_array<long, 1> active_classes{0, 2};
  // Per (row, sample): e0, P (k), Q (packed pairs).
  n_array<double, 2> e0 = n_array<double, 2>(active_rows, n);
  n_array<double, 3> pe = n_array<double, 3>({active_rows, k, n});
  // With k = 2 there are 3 packed pairs: (0, 0), (0, 1) and (1, 1).
  n_array<double, 3> qe = n_array<double, 3>({active_rows, 3, n});
  n_array<double, 1> w0 = n_array<double, 1>(3);
  n_array<double, 2> w1 = n_array<double, 2>(3, k);
  n_array<double, 2> w2 = n_array<double, 2>(3, 3);

  // The flag changes only the regularizer; the random draws are the same either way, so both
  // variants see the same data.
  explicit region_fixture(bool constrained)
      : bookkeeper(n_array<long, 1>{0, 2, 7}, signs(), n_array<long, 1>{1, 4, 6}, n_array<long, 1>{3, 5, 8}) {
    std::vector<projection> projections(9, mdlspc::variable_mapper::variable_projection{0});
    projections[2] = mdlspc::variable_mapper::fixed_projection{0.0};
    mdlspc::variable_mapper mapper(projections);
    if (constrained) regularizer = std::make_unique<constrained_net>(std::move(mapper));
    else regularizer = std::make_unique<mdlsr::pseudo_elastic_net_regularizer>(std::move(mapper));
    // The fixed seed makes a run repeatable. The order of the loops below matters too, since a
    // moved or added draw changes the numbers after it.
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& v : xt) v = u(rng);
    features = glmtest::given_features(xt.cview());
    for (long i = 0; i < n; ++i) y(i) = static_cast<double>(i % 3);
    for (auto& v : e0) v = u(rng);
    for (auto& v : pe) v = u(rng);
    for (auto& v : qe) v = 0.5 * u(rng);
    for (auto& v : w0) v = u(rng);
    for (auto& v : w1) v = u(rng);
    for (auto& v : w2) v = u(rng);
  }

  // Static and free of member access, because the constructor calls it while bookkeeper is being
  // built and the members declared after it do not exist yet.
  static n_array<signed char, 1> signs() {
    n_array<signed char, 1> s(3);
    s(0) = 1;
    s(1) = 0;
    s(2) = -1;
    return s;
  }

  // Everything the constraint functions read, at one theta.
  struct point {
    n_array<double, 1> theta;
    n_array<double, 2> eta;
    n_array<double, 1> w;
    n_array<double, 2> w_gradient;   // 3 x k
    n_array<double, 2> w_hessian;    // 3 x 3 pairs
    n_array<double, 3> eta_gradient; // A x k x n
    n_array<double, 3> eta_hessian;  // A x 3 x n
    std::unique_ptr<mdll::loss_link_workspace> link_workspace;
  };

  point at(n_array_view<double const, 1> theta) const {
    point x;
    x.theta = n_array<double, 1>(theta);
    x.eta = n_array<double, 2>(active_rows, n);
    x.eta_gradient = n_array<double, 3>({active_rows, k, n});
    x.eta_hessian = n_array<double, 3>({active_rows, 3, n});
    // Computes the value, gradient and packed Hessian of one quadratic in theta; linear and pairs
    // are callables, so the same code serves a predictor entry and a weight.
    auto quadratic = [&theta](double c, auto linear, auto pairs, double* gradient, double* hessian) {
      // c + l . theta + theta^T Q theta / 2 with Q from its packed pairs.
      double value = c;
      for (long a = 0; a < k; ++a) value += linear(a) * theta(a);
      for (long a = 0; a < k; ++a) {
        for (long b = a; b < k; ++b) {
          double q = pairs(lint::pair_index(k, a, b));
          // Q is symmetric and stored once per pair, so an off-diagonal q stands for two equal
          // halves and takes factor 1, a diagonal one 0.5. For q = 4 and theta = (0.6, -0.4), pair
          // (0, 1) adds 4 * 0.6 * -0.4 = -0.96 and pair (0, 0) adds 0.5 * 4 * 0.36 = 0.72.
          value += (a == b ? 0.5 : 1.0) * q * theta(a) * theta(b);
          hessian[lint::pair_index(k, a, b)] = q;
        }
      }
      for (long a = 0; a < k; ++a) {
        double g = linear(a);
        // The sum runs over the full row a of Q, so the pair is put in ascending order to reach
        // the one entry stored for both (a, b) and (b, a).
        for (long b = 0; b < k; ++b) g += pairs(lint::pair_index(k, std::min(a, b), std::max(a, b))) * theta(b);
        gradient[a] = g;
      }
      return value;
    };
    for (long i = 0; i < n; ++i) {
      for (long r = 0; r < active_rows; ++r) {
        double g[k], h[3];
        x.eta(r, i) = quadratic(
            e0(r, i), [&](long a) { return pe(r, a, i); }, [&](long q) { return qe(r, q, i); }, g, h);
        for (long a = 0; a < k; ++a) x.eta_gradient(r, a, i) = g[a];
        for (long q = 0; q < 3; ++q) x.eta_hessian(r, q, i) = h[q];
      }
    }
    x.w = n_array<double, 1>(3);
    x.w_gradient = n_array<double, 2>(3, k);
    x.w_hessian = n_array<double, 2>(3, 3);
    for (long j = 0; j < 3; ++j) {
      double g[k], h[3];
      x.w(j) = quadratic(
          w0(j), [&](long a) { return w1(j, a); }, [&](long q) { return w2(j, q); }, g, h);
      for (long a = 0; a < k; ++a) x.w_gradient(j, a) = g[a];
      for (long q = 0; q < 3; ++q) x.w_hessian(j, q) = h[q];
    }
    x.link_workspace = link.make_workspace(n);
    // Reads eta, so it has to come after the loop that fills it. EXPECT_TRUE is used because
    // ASSERT_TRUE leaves through a plain return, which does not compile in a function that returns
    // a value.
    EXPECT_TRUE(link.compute_workspace(x.eta, active_classes, x.link_workspace.get()));
    return x;
  }

  // The result holds a raw pointer to the link workspace that x owns, so x must outlive it.
  value_workspace values_of(point const& x) const {
    return {features.view(), y, x.theta, x.w, x.eta, x.link_workspace.get()};
  }
  gradient_hessian_workspace derivatives_of(point const& x) const {
    return {features.view(), y, x.theta, x.w, x.eta, x.link_workspace.get(), x.w_gradient, x.w_hessian, x.eta_gradient,
            x.eta_hessian};
  }

  // The loss gradient of weight j computed from the softmax directly:
  // sum_i X^T[f, i] (p_c(i) - [y_i = c]), class 1's predictor being 0.
  double loss_gradient(point const& x, long j) const {
    // Weights are numbered class by class: j = 7 gives class 2, feature 1.
    long c = j / p, f = j % p;
    double g = 0.0;
    for (long i = 0; i < n; ++i) {
      double e[3] = {x.eta(0, i), 0.0, x.eta(1, i)};
      double z = std::exp(e[0]) + std::exp(e[1]) + std::exp(e[2]);
      double target = y(i) == static_cast<double>(c) ? 1.0 : 0.0;
      g += xt(f, i) * (std::exp(e[c]) / z - target);
    }
    return g;
  }
};

TEST(constraint_computation_test, values_follow_the_region_layout) {
  for (bool constrained : {false, true}) {
    region_fixture fixture(constrained);
    n_array<double, 1> theta{0.7, 1.3};
    auto x = fixture.at(theta);
    long r = constrained ? 1 : 0;
    long m = r + fixture.bookkeeper.num_constraints();
    ASSERT_EQ(m, r + 2 + 6);
    n_array<double, 1> values(m);
    ASSERT_TRUE(
        compute_constraint_value_vector(values, fixture.bookkeeper, fixture.link, *fixture.regularizer,
                                        fixture.values_of(x)));
    if (constrained) {
      EXPECT_DOUBLE_EQ(values(0), 1.3 - 0.1 * 0.49);
    }
    // Signed on weights 0 (+1) and 7 (-1): w in on order is (w_0, w_2, w_7).
    EXPECT_DOUBLE_EQ(values(r + 0), x.w(0));
    // x.w(1) is skipped because weight 2 has no sign. The factor -1 makes the value positive as
    // long as weight 7 is negative, as its sign says.
    EXPECT_DOUBLE_EQ(values(r + 1), -x.w(2));
    long off[3] = {1, 4, 6};
    for (long t = 0; t < 3; ++t) {
      double g = fixture.loss_gradient(x, off[t]);
      // 0.49 is alpha squared for alpha = 0.7. The first block reaches zero when the gradient
      // rises to 0.49, the second when it falls to -0.49. Weight 4, at t = 1, fills r + 3 and r +
      // 6.
      EXPECT_NEAR(values(r + 2 + t), 0.49 - g, 1e-14) << off[t];
      EXPECT_NEAR(values(r + 5 + t), 0.49 + g, 1e-14) << off[t];
    }

    n_array<double, 1> latent(3);
    latent_off_value_workspace latent_workspace{fixture.features.view(), fixture.y, x.theta, x.eta, x.link_workspace.get(), {}};
    ASSERT_TRUE(compute_latent_off_abs_delta_vector(latent, latent_workspace, fixture.bookkeeper, fixture.link,
                                                    *fixture.regularizer));
    long inactive[3] = {3, 5, 8};
    for (long t = 0; t < 3; ++t) {
      // 0.49 - |g| is the smaller of 0.49 - g and 0.49 + g, so one number per inactive weight
      // tells whether either of its two constraints would be broken.
      EXPECT_NEAR(latent(t), 0.49 - std::abs(fixture.loss_gradient(x, inactive[t])), 1e-14) << inactive[t];
    }
  }
}

TEST(constraint_computation_test, derivatives_match_finite_differences) {
  for (bool constrained : {false, true}) {
    region_fixture fixture(constrained);
    long k = region_fixture::k;
    long m = (constrained ? 1 : 0) + fixture.bookkeeper.num_constraints();
    // Rebuilds weights and predictors at each theta, so the differences include the path through
    // them as well as the direct dependence on theta.
    auto values_at = [&](n_array_view<double const, 1> theta, n_array_view<double, 1> out) {
      auto x = fixture.at(theta);
      EXPECT_TRUE(compute_constraint_value_vector(out, fixture.bookkeeper, fixture.link, *fixture.regularizer,
                                                  fixture.values_of(x)));
    };
    auto derivatives_at = [&](n_array_view<double const, 1> theta, n_array_view<double, 2> gradients,
                              n_array_view<double, 3> hessians) {
      auto x = fixture.at(theta);
      EXPECT_TRUE(compute_constraint_gradient_hessian(gradients, hessians, fixture.bookkeeper, fixture.link,
                                                      *fixture.regularizer, fixture.derivatives_of(x)));
    };
    n_array<double, 1> theta{0.6, -0.4};
    // NaN makes an entry that the call leaves unwritten fail, since EXPECT_NEAR does not hold for
    // NaN.
    n_array<double, 2> gradients({k, m}, std::nan(""));
    n_array<double, 3> hessians({k, k, m}, std::nan(""));
    derivatives_at(theta, gradients, hessians);

    auto jacobian = testkit::jacobian(values_at, theta, m);
    for (long j = 0; j < m; ++j)
      for (long a = 0; a < k; ++a) EXPECT_NEAR(gradients(a, j), jacobian(j, a), 1e-8) << j << " " << a;

    // The Hessians against differences of the gradients; both triangles.
    auto gradient_jacobian = testkit::jacobian(
        [&](n_array_view<double const, 1> t, n_array_view<double, 1> out) {
          n_array<double, 2> g(k, m);
          n_array<double, 3> h({k, k, m});
          derivatives_at(t, g, h);
          // Flattens with the theta index fastest: entry (a, j) sits at a + k * j, so a = 1, j = 3
          // with k = 2 is 7. The lookup in the loop below relies on this order.
          for (long q = 0; q < k * m; ++q) out(q) = g[q];
        },
        theta, k * m);
    for (long j = 0; j < m; ++j)
      for (long a = 0; a < k; ++a)
        for (long b = 0; b < k; ++b)
          EXPECT_NEAR(hessians(a, b, j), gradient_jacobian(a + k * j, b), 1e-7) << j << " " << a << " " << b;
  }
}

TEST(constraint_computation_test, variable_associations) {
  region_fixture fixture(false);
  n_array<long, 1> weights{2, 4, 8};
  n_array<long, 1> r(3), f(3), c(3);
  compute_variable_associations(r, f, c, weights, 3, *fixture.regularizer);
  // Weight 2 has a fixed projection, so it belongs to no hyperparameter and gets -1; the other two
  // are in group 0.
  EXPECT_EQ(r(0), -1);
  EXPECT_EQ(r(1), 0);
  EXPECT_EQ(r(2), 0);
  // Feature and class are the remainder and the quotient by 3: weight 4 gives 1 and 1, weight 8
  // gives 2 and 2.
  EXPECT_EQ(f(0), 2);
  EXPECT_EQ(f(1), 1);
  EXPECT_EQ(f(2), 2);
  EXPECT_EQ(c(0), 0);
  EXPECT_EQ(c(1), 1);
  EXPECT_EQ(c(2), 2);
}

TEST(constraint_computation_test, a_region_without_active_off_weights) {
  region_fixture fixture(true);
  // Has to come before m is computed, because it changes the count. Both loss gradient blocks
  // vanish, which leaves the regularizer's constraint at index 0 and the two signed on weights
  // after it.
  fixture.bookkeeper.deactivate_off_constraints();
  long m = 1 + fixture.bookkeeper.num_constraints();
  ASSERT_EQ(m, 1 + 2);
  n_array<double, 1> theta{0.5, 0.5};
  auto x = fixture.at(theta);
  n_array<double, 1> values(m);
  ASSERT_TRUE(compute_constraint_value_vector(values, fixture.bookkeeper, fixture.link, *fixture.regularizer,
                                              fixture.values_of(x)));
  EXPECT_DOUBLE_EQ(values(1), x.w(0));
  EXPECT_DOUBLE_EQ(values(2), -x.w(2));
}

} // namespace
} // namespace telka::glmc
