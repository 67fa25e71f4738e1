#include "glm/sparse_objective/resolved_factor.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glm/algorithm/active_variable_indexer.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/inverse.hpp"
#include "model/loss_link/l2_loss_link.hpp"
#include "model/sparse_regularizer/pseudo_elastic_net_regularizer.hpp"
#include "n_array/n_array.hpp"

namespace telka::glmsj {
namespace {

struct newton_case {
  double curvature;  // along (1, -1) / sqrt(2); 2 along (1, 1) / sqrt(2)
  double offset;     // distance from the minimum along (1, -1) / sqrt(2)
  bool settled;
};

// Names the case by its fields: the record's padding bytes would otherwise
// go into the test's name.
void PrintTo(newton_case const& c, std::ostream* out) {
  *out << "curvature=" << c.curvature << " offset=" << c.offset << (c.settled ? " settled" : " unsettled");
}

class settled_newton_step : public ::testing::TestWithParam<newton_case> {};

// H = Q diag(2, c) Q^T with Q the rotation by 45 degrees: a diagonal of
// about 1 over a direction of curvature c. A point at distance d from the
// minimum along that direction has g = c d (1, -1) / sqrt(2), a gradient
// the diagonal scales by 1, and its Newton step is d (1, -1) / sqrt(2): of
// size d / sqrt(2) in the diagonal's metric, whatever c is.
TEST_P(settled_newton_step, measures_the_step_not_the_gradient) {
  auto [c, d, settled] = GetParam();
  double const r = 1.0 / std::sqrt(2.0);
  n_array<double, 2, linb::symmetric_structure> factor({2, 2});
  factor(0, 0) = 1.0 + 0.5 * c;
  factor(1, 0) = 1.0 - 0.5 * c;
  factor(1, 1) = 1.0 + 0.5 * c;
  ASSERT_TRUE(lind::compute_inplace_cholesky_decomposition(lind::symmetric_subview<double>(factor.view())));
  n_array<double, 1> gradient{c * d * r, -c * d * r};
  EXPECT_EQ(settles_newton_step(factor.cview(), gradient.cview(), 0.1), settled);
}

INSTANTIATE_TEST_SUITE_P(cases, settled_newton_step,
                         ::testing::Values(newton_case{1.0, 0.1, true},       // well conditioned, near
                                           newton_case{1.0, 1.0, false},      // well conditioned, far
                                           newton_case{2e-12, 1e-3, true},    // flat direction, near
                                           newton_case{2e-12, 1.0, false},    // flat, far: g of 1e-12
                                           newton_case{2e-12, -2.5, false})); // the other side

TEST(settled_newton_step_test, nan_gradient_is_not_settled) {
  n_array<double, 2, linb::symmetric_structure> factor({1, 1});
  factor(0, 0) = 1.0;
  n_array<double, 1> gradient{std::nan("")};
  EXPECT_FALSE(settles_newton_step(factor.cview(), gradient.cview(), 0.1));
}

// The Hessian of the squared loss over two equal unit-norm features with
// the ridge penalty beta^2 (2 per feature, plus 2 beta^2), its Cholesky
// factor and the factor's inverse, as the ALO-CV evaluation forms them.
struct equal_features {
  n_array<double, 2, linb::symmetric_structure> factor;
  n_array<double, 2> inverse;

  explicit equal_features(double beta) : factor(shape<2>{2, 2}), inverse(2, 2) {
    factor(0, 0) = 2.0 + 2.0 * beta * beta;
    factor(1, 0) = 2.0;
    factor(1, 1) = 2.0 + 2.0 * beta * beta;
    EXPECT_TRUE(lind::compute_inplace_cholesky_decomposition(lind::symmetric_subview<double>(factor.view())));
    for (long j = 0; j < 2; ++j)
      for (long i = 0; i < 2; ++i) inverse(i, j) = i >= j ? factor(i, j) : 0.0;
    EXPECT_TRUE(lini::compute_inplace_inverse(inverse.view().as<linb::lower_triangular_structure>()));
  }
};

TEST(determines_every_direction, sees_a_split_that_rounding_sets) {
  // Weights of 4 on both copies; 40 samples whose gradient terms sum to 40
  // in magnitude: each gradient entry is known to 40 units of 2^-52 of 40.
  // Along the split the curvature is 4 beta^2, so rounding moves the split
  // by about 3.5e-13 / (4 beta^2).
  double rounding = 40.0 * std::numeric_limits<double>::epsilon() * 40.0;
  n_array<double, 1> r{rounding, rounding};
  n_array<double, 1> x{4.0, 4.0};
  struct row {
    double beta;
    bool resolved;   // the Cholesky factor still resolves both directions
    bool determined; // the minimum is determined to the gradient's accuracy
  };
  // At beta = 5.6e-8 (where a sparse fit once stopped at weights 3.97 and
  // 3.90) the factor resolves the split while rounding sets it; at 1e-12
  // the factor no longer resolves it either.
  std::vector<row> rows{{1.0, true, true}, {1e-3, true, true}, {5.6e-8, true, false}, {1e-12, false, false}};
  for (auto const& c : rows) {
    equal_features h(c.beta);
    EXPECT_EQ(resolves_every_direction(h.factor.cview()), c.resolved) << c.beta;
    EXPECT_EQ(determines_every_direction(h.inverse.cview(), r.cview(), x.cview()), c.determined) << c.beta;
  }
}

TEST(determines_every_direction, measures_against_the_weights_scale) {
  // Curvature 1 along both axes: rounding r moves the minimum by r; the
  // bound is 2^-5 of max(1, max |x_j|).
  n_array<double, 2> identity(2, 2);
  for (long j = 0; j < 2; ++j)
    for (long i = 0; i < 2; ++i) identity(i, j) = i == j ? 1.0 : 0.0;
  struct row {
    double rounding;
    double weight;
    bool determined;
  };
  std::vector<row> rows{{1.0 / 33.0, 0.5, true}, {1.0 / 31.0, 0.5, false}, {1.0 / 31.0, 2.0, true},
                        {2.0 / 31.0, 2.0, false}};
  for (auto const& c : rows) {
    n_array<double, 1> r{c.rounding, 0.0};
    n_array<double, 1> x{c.weight, 0.0};
    EXPECT_EQ(determines_every_direction(identity.cview(), r.cview(), x.cview()), c.determined)
        << c.rounding << " " << c.weight;
  }
}

// A regression over its weights' own rows: weight j reads row j of the
// region's features, whatever its number in the whole model. Here weights
// 1 and 4 of five (p' = 5) read rows 0 and 1; row 0 is of size 1e6 and row 1
// of size 1e-6, and C^-1 stretches weight 0's direction by 1e7 or weight 1's.
// The gradient's rounding along the stretched direction decides: it is
// large (the minimum not determined) only where the stretched weight reads
// the large row. With the rows' Gram matrix at hand the decisions are the
// same: a bound from it decides where it passes, the exact sums elsewhere.
TEST(determines_inner_minimum, reads_the_rows_of_the_weights_own_features) {
  constexpr long n = 10;
  mdll::l2_loss_link link;
  std::vector<mdlspc::variable_mapper::projection> projections(5, mdlspc::variable_mapper::variable_projection{0});
  mdlsr::pseudo_elastic_net_regularizer regularizer{mdlspc::variable_mapper(projections)};
  n_array<double, 2> rows(2, n);
  n_array<double, 1> y(n), theta{0.5, 0.5};
  for (long i = 0; i < n; ++i) {
    rows(0, i) = 1e6 * (i % 2 == 0 ? 1.0 : -1.0);
    rows(1, i) = 1e-6;
    y(i) = 0.0;
  }
  n_array<long, 1> numbers{1, 4}, entries{0, 1}, class_indexes{0, 0}, classes{0};
  n_array<signed char, 1> signs(2);
  signs(0) = 1;
  signs(1) = 1;
  glma::active_variable_indexer indexer{1, 2, entries.cview()};
  active_variable_descriptor descriptor{numbers, signs, class_indexes, classes, &indexer};
  cost_objective objective(link, regularizer, rows, y, descriptor, theta);
  region_gram gram;
  form_region_gram(gram, rows.cview());
  // The stretch of weight 0 at which the bound of its rounding, n 2^-52
  // 10^7, reaches 2^-5: just above it the minimum is not determined, just
  // below it is, and a bound from the Gram matrix that fell short of the
  // exact sums would pass above it.
  double edge = std::sqrt(1.0 / 32.0 / (n * std::numeric_limits<double>::epsilon() * 1e7));
  struct stretch_case {
    long stretched;  // the weight whose direction C^-1 stretches
    double stretch;
    bool determined;
    bool with_gram;
  };
  std::vector<stretch_case> cases;
  for (bool with_gram : {false, true}) {
    cases.push_back({0, 1e7, false, with_gram});
    cases.push_back({1, 1e7, true, with_gram});
    cases.push_back({0, edge * (1.0 + 1e-9), false, with_gram});
    cases.push_back({0, edge * (1.0 - 1e-9), true, with_gram});
  }
  for (auto [stretched, stretch, determined, with_gram] : cases) {
    objective.gram = with_gram ? &gram : nullptr;
    aloocv_evaluation_state state;
    state.x = n_array<double, 1>{1.0, 1.0};
    state.inverse_cholesky_factor = n_array<double, 2>(2, 2);
    state.inverse_cholesky_factor.view() = 0.0;
    state.inverse_cholesky_factor(0, 0) = stretched == 0 ? stretch : 1.0;
    state.inverse_cholesky_factor(1, 1) = stretched == 1 ? stretch : 1.0;
    auto inner = std::make_unique<cost_evaluation_state>();
    inner->derivative1_matrix = n_array<double, 2>(1, n);
    inner->derivative1_matrix.view() = 1.0;
    state.inner_state = std::move(inner);
    EXPECT_EQ(determines_inner_minimum(state, objective), determined) << stretched << " " << stretch << " " << with_gram;
  }
}

} // namespace
} // namespace telka::glmsj
