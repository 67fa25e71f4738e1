#include "glm/sparse_objective/cost_objective.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "glm/algorithm/active_variable_indexer.hpp"
#include "model/loss_link/l2_loss_link.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"
#include "model/sparse_regularizer/pseudo_elastic_net_regularizer.hpp"
#include "serialization/binary/buffer_reader.hpp"
#include "serialization/binary/context.hpp"
#include "serialization/binary/pointer_codec.hpp"
#include "serialization/binary/serialization_error.hpp"
#include "serialization/binary/write_buffer.hpp"
#include "testing/finite_difference.hpp"

namespace telka::glmsj {
namespace {

using projection = mdlspc::variable_mapper::projection;

// Three classes over two features and a bias (p' = 3, nine weights), every
// weight in hyperparameter group 0 except the bias of class 0, fixed at 0.
// The region: on {0 (+1), 2 (no sign), 7 (-1)}, so the active classes are
// 0 and 2; class 1 has predictor 0.
struct region {
  static constexpr long n = 8;
  static constexpr long p = 3;
  mdll::multinomial_logistic_loss_link link{3, 0};
  mdlsr::pseudo_elastic_net_regularizer regularizer{mapper()};
  n_array<double, 2> xt = n_array<double, 2>(p, n);
  n_array<double, 1> y = n_array<double, 1>(n);
  n_array<double, 1> theta{0.8, 1.1};
  n_array<long, 1> on{0, 2, 7};
  n_array<signed char, 1> signs = n_array<signed char, 1>(3);
  n_array<long, 1> class_indexes{0, 0, 1};
  n_array<long, 1> classes{0, 2};
  glma::active_variable_indexer indexer{3, p, on.cview()};
  active_variable_descriptor descriptor{on, signs, class_indexes, classes, &indexer};

  static mdlspc::variable_mapper mapper() {
    std::vector<projection> projections(9, mdlspc::variable_mapper::variable_projection{0});
    projections[2] = mdlspc::variable_mapper::fixed_projection{0.0};
    return mdlspc::variable_mapper(projections);
  }

  region() {
    signs(0) = 1;
    signs(1) = 0;
    signs(2) = -1;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (long i = 0; i < n; ++i) {
      xt(0, i) = u(rng);
      xt(1, i) = u(rng);
      xt(2, i) = 1.0 / std::sqrt(static_cast<double>(n));
      y(i) = static_cast<double>((i * 5) % 3);
    }
  }

  cost_objective objective() { return cost_objective(link, regularizer, xt, y, descriptor, theta); }

  // The regularized loss computed from its definition: softmax cross
  // entropy with the predictors of classes 0, 1, 2 and the elastic net.
  double value_of(n_array_view<double const, 1> x) const {
    double total = 0.0;
    for (long i = 0; i < n; ++i) {
      double eta[3] = {x(0) * xt(0, i) + x(1) * xt(2, i), 0.0, x(2) * xt(1, i)};
      double z = std::exp(eta[0]) + std::exp(eta[1]) + std::exp(eta[2]);
      total += std::log(z) - eta[static_cast<long>(y(i))];
    }
    double alpha = theta(0), beta = theta(1);
    total += alpha * alpha * x(0) + beta * beta * x(0) * x(0);
    total += -alpha * alpha * x(2) + beta * beta * x(2) * x(2);
    return total;
  }
};

// Value, gradient and Hessian of an objective at x, through a fresh state.
struct evaluation {
  bool defined = false;
  double value = 0.0;
  n_array<double, 1> gradient;
  n_array<double, 2, linb::symmetric_structure> hessian;
};

evaluation evaluate(optj::objective& f, n_array_view<double const, 1> x) {
  evaluation e;
  long a = x.extent();
  e.gradient = n_array<double, 1>(a);
  e.hessian = n_array<double, 2, linb::symmetric_structure>({a, a});
  auto state = f.make_evaluation_state();
  e.defined = f.compute_evaluation_state(x, state.get()) &&
              f.compute_value_gradient_hessian(x, state.get(), e.value, e.gradient, e.hessian);
  return e;
}

TEST(cost_objective_test, value_gradient_and_hessian) {
  region r;
  auto f = r.objective();
  n_array<double, 1> x{0.4, -0.7, 1.3};
  auto e = evaluate(f, x);
  ASSERT_TRUE(e.defined);
  EXPECT_NEAR(e.value, r.value_of(x), 1e-13);
  auto value_at = [&](n_array_view<double const, 1> point) { return evaluate(f, point).value; };
  auto g = testkit::gradient(value_at, x);
  for (long i = 0; i < 3; ++i) EXPECT_NEAR(e.gradient(i), g(i), 1e-8) << i;
  auto h = testkit::jacobian(
      [&](n_array_view<double const, 1> point, n_array_view<double, 1> out) { out.assign(evaluate(f, point).gradient); },
      x, 3);
  for (long i = 0; i < 3; ++i)
    for (long j = 0; j <= i; ++j) EXPECT_NEAR(e.hessian(i, j), h(i, j), 1e-7) << i << " " << j;

  // The state holds the predictors of the two active classes.
  auto state = f.make_evaluation_state();
  ASSERT_TRUE(f.compute_evaluation_state(x, state.get()));
  auto const& eta = static_cast<cost_evaluation_state&>(*state).predictor_matrix;
  ASSERT_EQ(eta.rows(), 2);
  ASSERT_EQ(eta.columns(), region::n);
  EXPECT_NEAR(eta(0, 3), 0.4 * r.xt(0, 3) - 0.7 * r.xt(2, 3), 1e-15);
  EXPECT_NEAR(eta(1, 3), 1.3 * r.xt(1, 3), 1e-15);
}

// Evaluations at the start point of the products take them from there:
// formed by the first evaluation at that point, then read at any theta with
// the same bits as a direct evaluation; a point one unit of rounding away
// reads nothing from them (an entry changed in the kept loss gradient shows
// at the start point only).
TEST(cost_objective_test, start_point_products_are_read_only_at_their_point) {
  region r;
  n_array<double, 1> x{0.4, -0.7, 1.3};
  n_array<double, 1> near{0.4, std::nextafter(-0.7, 0.0), 1.3};
  start_point_products start;
  aim_start_point_products(start, x);
  auto cached = r.objective();
  cached.start = &start;
  auto first = evaluate(cached, x);
  ASSERT_TRUE(first.defined);
  ASSERT_TRUE(start.has_predictors);
  ASSERT_TRUE(start.has_loss_gradient);
  struct point_case {
    n_array<double, 1> const* point;
    double alpha;
    bool at_start;
  };
  for (auto [point, alpha, at_start] :
       std::vector<point_case>{{&x, 0.8, true}, {&x, 1.9, true}, {&near, 0.8, false}, {&near, 1.9, false}}) {
    r.theta(0) = alpha;
    auto direct = r.objective();
    auto expected = evaluate(direct, *point);
    auto e = evaluate(cached, *point);
    ASSERT_TRUE(e.defined);
    EXPECT_EQ(e.value, expected.value) << alpha << " " << at_start;
    for (long i = 0; i < 3; ++i) {
      EXPECT_EQ(e.gradient(i), expected.gradient(i)) << i << " " << alpha << " " << at_start;
      for (long j = 0; j <= i; ++j) EXPECT_EQ(e.hessian(i, j), expected.hessian(i, j)) << i << " " << j;
    }
    double kept = start.loss_gradient(0);
    start.loss_gradient(0) = kept + 1.0;
    EXPECT_NEAR(evaluate(cached, *point).gradient(0), expected.gradient(0) + (at_start ? 1.0 : 0.0), 1e-14)
        << at_start;
    start.loss_gradient(0) = kept;
  }
}

// The region over a matrix of only the rows its weights read (row i for on
// weight i, the weights as entries c a + i) is the same function: the
// predictors and the gradient then come from dense products per class.
TEST(cost_objective_test, over_the_weights_own_rows) {
  region r;
  n_array<double, 2> own(3, region::n);
  for (long i = 0; i < region::n; ++i) {
    own(0, i) = r.xt(0, i);
    own(1, i) = r.xt(2, i);
    own(2, i) = r.xt(1, i);
  }
  n_array<long, 1> entries{0, 1, 8};
  glma::active_variable_indexer indexer{3, 3, entries.cview()};
  active_variable_descriptor descriptor{r.on, r.signs, r.class_indexes, r.classes, &indexer};
  cost_objective over_rows(r.link, r.regularizer, own, r.y, descriptor, r.theta);
  auto full = r.objective();
  n_array<double, 1> x{0.4, -0.7, 1.3};
  auto e = evaluate(over_rows, x);
  auto expected = evaluate(full, x);
  ASSERT_TRUE(e.defined);
  ASSERT_TRUE(expected.defined);
  EXPECT_NEAR(e.value, r.value_of(x), 1e-13);
  for (long i = 0; i < 3; ++i) {
    EXPECT_NEAR(e.gradient(i), expected.gradient(i), 1e-13) << i;
    for (long j = 0; j <= i; ++j) EXPECT_NEAR(e.hessian(i, j), expected.hessian(i, j), 1e-13) << i << " " << j;
  }
}

// Squared error over the weights' own rows, with more samples than one
// product of the loss Hessian scales at once (2^19 doubles over 200 rows:
// blocks of 2621 columns): the blocks add up to H = 2 X X^T + 2 beta^2 I,
// the Hessian of sum (eta - y)^2 + the elastic net.
TEST(cost_objective_test, loss_hessian_over_blocks_of_samples) {
  constexpr long a = 200, n = 6000;
  std::vector<projection> projections(a, mdlspc::variable_mapper::variable_projection{0});
  mdlsr::pseudo_elastic_net_regularizer regularizer{mdlspc::variable_mapper(projections)};
  mdll::l2_loss_link link;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  n_array<double, 2> xt(a, n);
  n_array<double, 1> y(n);
  for (long s = 0; s < n; ++s) {
    for (long i = 0; i < a; ++i) xt(i, s) = u(rng);
    y(s) = u(rng);
  }
  n_array<long, 1> on(a), class_indexes(a);
  n_array<signed char, 1> signs(a);
  n_array<double, 1> x(a);
  for (long i = 0; i < a; ++i) {
    on(i) = i;
    class_indexes(i) = 0;
    signs(i) = i % 2 == 0 ? 1 : -1;
    x(i) = 0.01 * static_cast<double>(signs(i));
  }
  n_array<long, 1> classes{0};
  glma::active_variable_indexer indexer{1, a, on.cview()};
  active_variable_descriptor descriptor{on, signs, class_indexes, classes, &indexer};
  n_array<double, 1> theta{0.5, 0.7};
  cost_objective f(link, regularizer, xt, y, descriptor, theta);
  auto e = evaluate(f, x);
  ASSERT_TRUE(e.defined);
  for (long i = 0; i < a; i += 13) {
    for (long j = 0; j <= i; j += 7) {
      double direct = 0.0;
      for (long s = 0; s < n; ++s) direct += xt(i, s) * xt(j, s);
      direct *= 2.0;
      if (i == j) direct += 2.0 * 0.7 * 0.7;
      EXPECT_NEAR(e.hessian(i, j), direct, 1e-11 * n) << i << " " << j;
    }
  }
}

// The squared error's curvature is 2 at every sample: a region's Gram
// matrix gives its loss Hessian as 2 X X^T, the same numbers as the product
// over the samples (scaling by 2 is exact), both when the Gram matrix is
// formed and when a later objective of the region reads it; the weights move
// nothing but the penalty.
TEST(cost_objective_test, loss_hessian_from_the_region_gram) {
  constexpr long a = 30, n = 700;
  std::vector<projection> projections(a, mdlspc::variable_mapper::variable_projection{0});
  projections[a - 1] = mdlspc::variable_mapper::fixed_projection{0.0};
  mdlsr::pseudo_elastic_net_regularizer regularizer{mdlspc::variable_mapper(projections)};
  mdll::l2_loss_link link;
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  n_array<double, 2> xt(a, n);
  n_array<double, 1> y(n);
  for (long s = 0; s < n; ++s) {
    for (long i = 0; i < a - 1; ++i) xt(i, s) = u(rng);
    xt(a - 1, s) = 1.0 / std::sqrt(static_cast<double>(n));
    y(s) = u(rng);
  }
  n_array<long, 1> on(a), class_indexes(a);
  n_array<signed char, 1> signs(a);
  for (long i = 0; i < a; ++i) {
    on(i) = i;
    class_indexes(i) = 0;
    signs(i) = i == a - 1 ? 0 : (i % 3 == 0 ? -1 : 1);
  }
  n_array<long, 1> classes{0};
  glma::active_variable_indexer indexer{1, a, on.cview()};
  active_variable_descriptor descriptor{on, signs, class_indexes, classes, &indexer};
  n_array<double, 1> theta{0.5, 0.7};
  region_gram gram;
  for (double step : {0.01, -0.3}) {
    n_array<double, 1> x(a);
    for (long i = 0; i < a; ++i) x(i) = step * static_cast<double>(signs(i));
    cost_objective plain(link, regularizer, xt, y, descriptor, theta);
    cost_objective from_gram(link, regularizer, xt, y, descriptor, theta);
    from_gram.gram = &gram;
    auto expected = evaluate(plain, x);
    auto e = evaluate(from_gram, x);
    ASSERT_TRUE(expected.defined);
    ASSERT_TRUE(e.defined);
    EXPECT_TRUE(gram.formed);
    for (long i = 0; i < a; ++i)
      for (long j = 0; j <= i; ++j) EXPECT_EQ(e.hessian(i, j), expected.hessian(i, j)) << i << " " << j;
    double direct = 0.0;
    for (long s = 0; s < n; ++s) direct += xt(3, s) * xt(5, s);
    EXPECT_NEAR(e.hessian(5, 3), 2.0 * direct, 1e-12 * n);
  }
}

TEST(cost_objective_test, no_weight_on) {
  region r;
  n_array<long, 1> none(0L);
  n_array<signed char, 1> no_signs(0L);
  glma::active_variable_indexer indexer(3, region::p, none.cview());
  active_variable_descriptor descriptor{none, no_signs, none, none, &indexer};
  cost_objective f(r.link, r.regularizer, r.xt, r.y, descriptor, r.theta);
  n_array<double, 1> x(0L);
  auto e = evaluate(f, x);
  ASSERT_TRUE(e.defined);
  // Every class at predictor 0: log 3 per sample, no penalty.
  EXPECT_NEAR(e.value, region::n * std::log(3.0), 1e-13);
  EXPECT_EQ(e.gradient.extent(), 0);
  EXPECT_EQ(e.hessian.extent(0), 0);
}

// A regression without a bias starts with no weight on: its region reads
// no row of the features (its matrix of own rows has none), so it has no
// predictor row and no link derivatives, though the link has one row. Every
// predictor is 0: the value is sum y^2 (each square and the left-to-right
// sum exact for these small integers), and the gradient and the Hessian are
// empty.
TEST(cost_objective_test, no_weight_on_a_regression_over_its_own_rows) {
  constexpr long n = 5;
  mdll::l2_loss_link link;
  std::vector<projection> projections(2, mdlspc::variable_mapper::variable_projection{0});
  mdlsr::pseudo_elastic_net_regularizer regularizer{mdlspc::variable_mapper(projections)};
  n_array<double, 2> own_rows(0, n);
  n_array<double, 1> y{1.0, -2.0, 3.0, 0.0, 4.0};
  n_array<long, 1> none(0L);
  n_array<signed char, 1> no_signs(0L);
  glma::active_variable_indexer indexer(1, 0, none.cview());
  active_variable_descriptor descriptor{none, no_signs, none, none, &indexer};
  n_array<double, 1> theta{0.5, 0.7};
  cost_objective f(link, regularizer, own_rows, y, descriptor, theta);
  n_array<double, 1> x(0L);
  auto e = evaluate(f, x);
  ASSERT_TRUE(e.defined);
  EXPECT_EQ(e.value, 30.0);
  EXPECT_EQ(e.gradient.extent(), 0);
  EXPECT_EQ(e.hessian.extent(0), 0);
}

TEST(cost_objective_test, a_non_finite_value_is_undefined) {
  // Squared error on one class: a weight of 1e200 overflows the loss, a NaN
  // weight makes it NaN.
  region r;
  mdll::l2_loss_link link;
  n_array<long, 1> on{1};
  n_array<signed char, 1> signs(1);
  signs(0) = 1;
  n_array<long, 1> zero{0};
  glma::active_variable_indexer indexer(1, region::p, on.cview());
  active_variable_descriptor descriptor{on, signs, zero, zero, &indexer};
  mdlsr::pseudo_elastic_net_regularizer net(region::mapper());
  cost_objective f(link, net, r.xt, r.y, descriptor, r.theta);
  for (double w : {1e200, std::numeric_limits<double>::quiet_NaN()}) {
    n_array<double, 1> x{w};
    auto state = f.make_evaluation_state();
    ASSERT_TRUE(f.compute_evaluation_state(x, state.get()));
    double value = 0.0;
    EXPECT_FALSE(f.compute_value(x, state.get(), value)) << w;
  }
  n_array<double, 1> x{0.5};
  EXPECT_TRUE(evaluate(f, x).defined);
}

std::vector<std::byte> archive(optj::objective const* f) {
  std::vector<std::byte> bytes;
  srzb::write_buffer(bytes, f);
  return bytes;
}

TEST(cost_objective_test, archive_round_trip) {
  region r;
  auto f = r.objective();
  auto bytes = archive(&f);
  // The class id first, little-endian.
  std::vector<unsigned char> id{0x66, 0x09, 0x2b, 0xf7, 0x77, 0x48, 0x8f, 0xc9};
  for (std::size_t k = 0; k < id.size(); ++k) EXPECT_EQ(static_cast<unsigned char>(bytes[k]), id[k]) << k;

  srzb::context context;
  srzb::buffer_reader source(bytes, &context);
  optj::objective const* read = nullptr;
  source & read;
  EXPECT_EQ(source.remaining(), 0u);
  auto const* back = dynamic_cast<cost_objective const*>(read);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back->descriptor, &r.descriptor);
  EXPECT_EQ(back->loss_link->domain_extent(), 3);
  EXPECT_EQ(back->feature_matrix.rows(), region::p);
  EXPECT_EQ(back->descriptor->indexer->num_active_classes(), 2);

  n_array<double, 1> x{0.4, -0.7, 1.3};
  auto original = evaluate(f, x);
  auto copy = evaluate(const_cast<cost_objective&>(*back), x);
  ASSERT_TRUE(copy.defined);
  EXPECT_EQ(copy.value, original.value);
  for (long i = 0; i < 3; ++i) EXPECT_EQ(copy.gradient(i), original.gradient(i));

  // The archive of the copy is the same bytes.
  EXPECT_EQ(archive(back), bytes);
}

TEST(cost_objective_test, an_inconsistent_archive_is_refused) {
  region r;
  // The descriptor's class indexes say the third on weight is in the first
  // active class, which the indexer contradicts.
  r.class_indexes(2) = 0;
  auto f = r.objective();
  auto bytes = archive(&f);
  srzb::context context;
  srzb::buffer_reader source(bytes, &context);
  optj::objective const* read = nullptr;
  EXPECT_THROW(source & read, srzb::serialization_error);
}

} // namespace
} // namespace telka::glmsj
