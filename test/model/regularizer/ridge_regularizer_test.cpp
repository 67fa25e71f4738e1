/*
 * Checks a ridge penalty that sums (lambda_i w_i)^2, where a variable_mapper picks each lambda_i
 * from theta or from a fixed value. The weight gradient 2 lambda^2 w and the diagonal Hessian 2
 * lambda^2 are compared with finite differences, and so are their first and second derivatives in
 * theta. Derivative matrices have one column per weight and one row per hyperparameter, or one row
 * per hyperparameter pair for second derivatives. The remaining tests cover which entries are
 * stored, and which status comes back for zero, empty and non-finite input.
 */
#include "model/regularizer/ridge_regularizer.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "model/dense_of_sparse.hpp"
#include "model/hyperparameter_derivative_check.hpp"
#include "model/regularizer/order4_regularizer_terms.hpp"
#include "n_array/n_array.hpp"
#include "testing/finite_difference.hpp"

namespace telka::mdlr {
namespace {

using mapper = mdlspc::variable_mapper;
using testkit::check_hyperparameter_derivatives;
using testkit::dense_of;
using testkit::row_entry_count;
using status = regularizer_status;

mapper make_mapper(std::vector<mapper::projection> list) { return mapper(list); }

// Two groups, an unregularized bias and a weight fixed at 0.5.
ridge_regularizer two_group_ridge() {
  // Position i of the list sets the strength of weight i. With theta = {0.8, 1.7} the strengths
  // are 0.8, 1.7, 0.0, 1.7, 0.8 and 0.5. Tests below rely on these positions, so a change here
  // shifts their expected columns and counts.
  return ridge_regularizer(make_mapper({mapper::variable_projection{0}, mapper::variable_projection{1},
                                        mapper::fixed_projection{0.0}, mapper::variable_projection{1},
                                        mapper::variable_projection{0}, mapper::fixed_projection{0.5}}));
}

// No weight is zero, because a zero weight would also remove its entries from the grad1 derivative
// matrices.
n_array<double, 1> weights() { return {0.7, -1.3, 2.1, 0.4, -0.9, 1.6}; }
n_array<double, 1> hyperparameters() { return {0.8, 1.7}; }

constexpr double tolerance = 1e-7;

TEST(ridge_regularizer, value_is_the_sum_of_squared_mapped_products) {
  auto ridge = two_group_ridge();
  EXPECT_EQ(ridge.domain_extent(), 6);
  EXPECT_EQ(ridge.num_hyperparameters(), 2);
  EXPECT_EQ(ridge.max_order(), 2);
  EXPECT_TRUE(ridge.is_positive_semidefinite());
  auto w = weights();
  auto theta = hyperparameters();
  // A sum of squares cannot be negative, so a call that returned true without writing the value
  // would be noticed.
  double value = -1.0;
  ASSERT_TRUE(ridge.compute_value(theta.cview(), w.cview(), value));
  double lambda[] = {0.8, 1.7, 0.0, 1.7, 0.8, 0.5};
  double expected = 0.0;
  // The first term is (0.8 * 0.7)^2 = 0.3136. The bias at index 2 adds 0 because its strength is
  // 0.0.
  for (long i = 0; i < 6; ++i) expected += (lambda[i] * w[i]) * (lambda[i] * w[i]);
  EXPECT_DOUBLE_EQ(value, expected);
  n_array<double, 1> init(2);
  ridge.compute_init_hyperparameter_vector(init.view(), 2);
  // The starting vector holds 1.0 for both groups. At 0.0 the gradient in theta, 2 theta w^2
  // summed over the group, would vanish.
  EXPECT_EQ(init[0], 1.0);
  EXPECT_EQ(init[1], 1.0);
}

TEST(ridge_regularizer, weight_derivatives_agree_with_finite_differences) {
  auto ridge = two_group_ridge();
  auto w = weights();
  auto theta = hyperparameters();
  // Theta stays fixed while x varies, so the differences are taken in the weights alone.
  auto value = [&](n_array_view<double const, 1> x) {
    double v = 0.0;
    EXPECT_TRUE(ridge.compute_value(theta.cview(), x, v));
    return v;
  };
  n_array<double, 1> g(6), h(6);
  ASSERT_EQ(ridge.compute_grad1_weight_vector(theta.cview(), w.cview(), g.view()), status::computed);
  ASSERT_EQ(ridge.compute_grad2_weight_vector(theta.cview(), w.cview(), h.view()), status::computed);
  EXPECT_LT(testkit::max_scaled_difference(testkit::gradient(value, w.cview()), g), tolerance);
  auto gradient = [&](n_array_view<double const, 1> x, n_array_view<double, 1> out) {
    EXPECT_EQ(ridge.compute_grad1_weight_vector(theta.cview(), x, out), status::computed);
  };
  // The Hessian comes from differencing the analytic gradient, which the line above has just
  // checked against the value. Each weight enters only its own square, so off-diagonal entries
  // must be zero. For the strength fixed at 0.5 the diagonal entry is 2 * 0.25 = 0.5.
  auto H = testkit::hessian_from_gradient(gradient, w.cview());
  for (long i = 0; i < 6; ++i)
    for (long j = 0; j < 6; ++j) EXPECT_NEAR(H(i, j), i == j ? h[i] : 0.0, tolerance) << i << ", " << j;
  // Not provided beyond the second order.
  n_array<double, 1> out(6);
  EXPECT_EQ(ridge.compute_grad3_weight_vector(theta.cview(), w.cview(), out.view()), status::not_provided);
  EXPECT_EQ(ridge.compute_grad4_weight_vector(theta.cview(), w.cview(), out.view()), status::not_provided);
  sparse_matrix_type s;
  EXPECT_EQ(ridge.compute_grad3_weight_derivative1_matrix(theta.cview(), w.cview(), s), status::not_provided);
}

TEST(ridge_regularizer, hyperparameter_derivatives_agree_with_finite_differences) {
  auto ridge = two_group_ridge();
  auto w = weights();
  auto theta = hyperparameters();
  // The first callback evaluates the vector at a given t, and the other two fill its first and
  // second derivative matrices. Differentiating 2 lambda^2 w gives 4 lambda w and then 4 w. For
  // weight 0 that is 4 * 0.8 * 0.7 = 2.24 and 4 * 0.7 = 2.8.
  check_hyperparameter_derivatives(
      [&](n_array_view<double const, 1> t, n_array_view<double, 1> out) {
        ridge.compute_grad1_weight_vector(t, w.cview(), out);
      },
      [&](n_array_view<double const, 1> t, sparse_matrix_type& out) {
        return ridge.compute_grad1_weight_derivative1_matrix(t, w.cview(), out);
      },
      [&](n_array_view<double const, 1> t, sparse_matrix_type& out) {
        return ridge.compute_grad1_weight_derivative2_matrix(t, w.cview(), out);
      },
      theta.cview(), 6, tolerance);
  // The same check for the Hessian diagonal: 2 lambda^2 gives 4 lambda and then the constant 4,
  // neither depending on the weights.
  check_hyperparameter_derivatives(
      [&](n_array_view<double const, 1> t, n_array_view<double, 1> out) {
        ridge.compute_grad2_weight_vector(t, w.cview(), out);
      },
      [&](n_array_view<double const, 1> t, sparse_matrix_type& out) {
        return ridge.compute_grad2_weight_derivative1_matrix(t, w.cview(), out);
      },
      [&](n_array_view<double const, 1> t, sparse_matrix_type& out) {
        return ridge.compute_grad2_weight_derivative2_matrix(t, w.cview(), out);
      },
      theta.cview(), 6, tolerance);
}

// The grad1 entries 4 lambda w and 4 w vanish with the weights, so those builders report
// not_provided and leave a matrix with no rows. The grad2 entries 4 lambda and 4 do not contain w,
// so they are still computed.
TEST(ridge_regularizer, zero_weights_leave_the_grad1_matrices_empty) {
  auto ridge = two_group_ridge();
  n_array<double, 1> w(shape<1>{6}, 0.0);
  auto theta = hyperparameters();
  sparse_matrix_type g1d1, g1d2, g2d1, g2d2;
  EXPECT_EQ(ridge.compute_grad1_weight_derivative1_matrix(theta.cview(), w.cview(), g1d1), status::not_provided);
  EXPECT_EQ(ridge.compute_grad1_weight_derivative2_matrix(theta.cview(), w.cview(), g1d2), status::not_provided);
  EXPECT_EQ(g1d1.rows(), 0);
  EXPECT_EQ(g1d1.values().size(), 0);
  EXPECT_EQ(g1d2.rows(), 0);
  ASSERT_EQ(ridge.compute_grad2_weight_derivative1_matrix(theta.cview(), w.cview(), g2d1), status::computed);
  ASSERT_EQ(ridge.compute_grad2_weight_derivative2_matrix(theta.cview(), w.cview(), g2d2), status::computed);
  auto D1 = dense_of(g2d1), D2 = dense_of(g2d2);
  // Group 0 is weights 0 and 4, group 1 weights 1 and 3; the fixed ones
  // have no entry.
  EXPECT_EQ(D1(0, 0), 4 * 0.8);
  EXPECT_EQ(D1(0, 4), 4 * 0.8);
  EXPECT_EQ(D1(1, 1), 4 * 1.7);
  EXPECT_EQ(D1(1, 3), 4 * 1.7);
  // Two groups of two weights give four entries. The weights with fixed strengths do not depend on
  // theta.
  EXPECT_EQ(g2d1.values().size(), 4);
  // With k = 2 only the pair rows 0 and 2 carry entries.
  ASSERT_EQ(g2d2.rows(), 3);
  // The pair rows are (0,0), (0,1) and (1,1). The mixed row stays empty because no weight depends
  // on two hyperparameters. The row itself still exists, which keeps pair (1,1) at index 2.
  EXPECT_EQ(row_entry_count(g2d2, 0), 2);
  EXPECT_EQ(row_entry_count(g2d2, 1), 0);
  EXPECT_EQ(row_entry_count(g2d2, 2), 2);
  EXPECT_EQ(D2(0, 0), 4.0);
  EXPECT_EQ(D2(2, 3), 4.0);
}

TEST(ridge_regularizer, a_zero_hyperparameter_empties_only_its_derivative1_row) {
  auto ridge = two_group_ridge();
  auto w = weights();
  // With theta_0 = 0 the entries 4 * 0 * w of group 0 are zero and are not stored. The second
  // derivative 4 w does not contain theta, so its row 0 keeps both weights of the group.
  n_array<double, 1> theta{0.0, 1.7};
  sparse_matrix_type g1d1, g1d2;
  ASSERT_EQ(ridge.compute_grad1_weight_derivative1_matrix(theta.cview(), w.cview(), g1d1), status::computed);
  ASSERT_EQ(ridge.compute_grad1_weight_derivative2_matrix(theta.cview(), w.cview(), g1d2), status::computed);
  EXPECT_EQ(row_entry_count(g1d1, 0), 0);
  EXPECT_EQ(row_entry_count(g1d1, 1), 2);
  EXPECT_EQ(row_entry_count(g1d2, 0), 2);
  // Weight 4 is -0.9, so the entry is -3.6.
  EXPECT_EQ(dense_of(g1d2)(0, 4), 4 * w[4]);
}

TEST(ridge_regularizer, the_fixed_bias_contributes_nothing) {
  // One group and a bias fixed at 0.0: the bias weight has no penalty, no
  // gradient and no entry.
  ridge_regularizer ridge(make_mapper({mapper::variable_projection{0}, mapper::fixed_projection{0.0}}));
  n_array<double, 1> w{2.0, 5.0};
  n_array<double, 1> theta{1.5};
  double value = 0.0;
  ASSERT_TRUE(ridge.compute_value(theta.cview(), w.cview(), value));
  // Only weight 0 counts: 3.0 * 3.0 = 9.0. The bias weight is 5.0, so a strength wrongly applied
  // to it would show in the value.
  EXPECT_EQ(value, (1.5 * 2.0) * (1.5 * 2.0));
  n_array<double, 1> g(2), h(2);
  ridge.compute_grad1_weight_vector(theta.cview(), w.cview(), g.view());
  ridge.compute_grad2_weight_vector(theta.cview(), w.cview(), h.view());
  EXPECT_EQ(g[1], 0.0);
  EXPECT_EQ(h[1], 0.0);
  sparse_matrix_type s;
  ASSERT_EQ(ridge.compute_grad1_weight_derivative1_matrix(theta.cview(), w.cview(), s), status::computed);
  // The single entry belongs to weight 0. The bias column is absent from storage, rather than
  // present with a zero.
  EXPECT_EQ(s.values().size(), 1);
  EXPECT_EQ(s.column_indices()[0], 0);
}

TEST(ridge_regularizer, nothing_regularized_stores_nothing) {
  // Zero features with an unregularized bias: no group at all. Status 2
  // from every builder, never a division by zero.
  ridge_regularizer ridge(make_mapper({mapper::fixed_projection{0.0}}));
  EXPECT_EQ(ridge.num_hyperparameters(), 0);
  n_array<double, 1> w{3.0};
  // Theta must have length zero here, to match a mapper without variable projections.
  n_array<double, 1> theta(shape<1>{0});
  double value = -1.0;
  ASSERT_TRUE(ridge.compute_value(theta.cview(), w.cview(), value));
  EXPECT_EQ(value, 0.0);
  sparse_matrix_type s;
  EXPECT_EQ(ridge.compute_grad1_weight_derivative1_matrix(theta.cview(), w.cview(), s), status::not_provided);
  EXPECT_EQ(ridge.compute_grad1_weight_derivative2_matrix(theta.cview(), w.cview(), s), status::not_provided);
  EXPECT_EQ(ridge.compute_grad2_weight_derivative1_matrix(theta.cview(), w.cview(), s), status::not_provided);
  EXPECT_EQ(ridge.compute_grad2_weight_derivative2_matrix(theta.cview(), w.cview(), s), status::not_provided);
  // An empty model: no weights either.
  ridge_regularizer empty{mapper{}};
  n_array<double, 1> none(shape<1>{0});
  EXPECT_EQ(empty.compute_grad2_weight_derivative1_matrix(theta.cview(), none.cview(), s), status::not_provided);
  auto scope = make_scoped_allocator();
  order4_regularizer_terms terms;
  // not_provided counts as success for the terms: the call returns true and the matrix holds no
  // values.
  EXPECT_TRUE(compute_regularizer_terms(scope, ridge, theta.cview(), w.cview(), terms));
  EXPECT_EQ(terms.grad2_derivative1.values().size(), 0);
}

TEST(ridge_regularizer, non_finite_results_fail) {
  ridge_regularizer ridge(make_mapper({mapper::variable_projection{0}, mapper::variable_projection{0}}));
  // The product 1e200 * 1e200 exceeds the largest double, about 1.8e308, and becomes infinite.
  // Squaring theta overflows by itself, so grad2 fails although it does not use the weights.
  n_array<double, 1> w{1e200, 1.0};
  n_array<double, 1> theta{1e200};
  double value = 0.0;
  EXPECT_FALSE(ridge.compute_value(theta.cview(), w.cview(), value));
  n_array<double, 1> out(2);
  EXPECT_EQ(ridge.compute_grad1_weight_vector(theta.cview(), w.cview(), out.view()), status::failure);
  EXPECT_EQ(ridge.compute_grad2_weight_vector(theta.cview(), w.cview(), out.view()), status::failure);
  n_array<double, 1> nan_theta{std::nan("")};
  EXPECT_FALSE(ridge.compute_value(nan_theta.cview(), w.cview(), value));
  // A NaN entry is stored, not dropped.
  sparse_matrix_type s;
  // The vector functions turn a non-finite result into failure, but this matrix builder returns
  // computed with the NaN inside. Dropping zeros must therefore not drop NaN, or the bad value
  // would disappear unnoticed.
  ASSERT_EQ(ridge.compute_grad2_weight_derivative1_matrix(nan_theta.cview(), w.cview(), s), status::computed);
  EXPECT_EQ(s.values().size(), 2);
  EXPECT_TRUE(std::isnan(s.values()[0]));
}

TEST(ridge_regularizer, terms_hold_the_four_second_order_pieces) {
  auto ridge = two_group_ridge();
  auto w = weights();
  auto theta = hyperparameters();
  auto scope = make_scoped_allocator();
  order4_regularizer_terms terms;
  ASSERT_TRUE(compute_regularizer_terms(scope, ridge, theta.cview(), w.cview(), terms));
  // Two hyperparameters give 2 rows for first derivatives and 2 * 3 / 2 = 3 pair rows for second
  // derivatives.
  EXPECT_EQ(terms.grad1_derivative1.rows(), 2);
  EXPECT_EQ(terms.grad1_derivative2.rows(), 3);
  EXPECT_EQ(terms.grad2_derivative1.rows(), 2);
  EXPECT_EQ(terms.grad2_derivative2.rows(), 3);
  // The ridge stops at order two, so the third and fourth order pieces stay empty while the whole
  // call still succeeds.
  EXPECT_TRUE(terms.grad3_weight_vector.empty());
  EXPECT_EQ(terms.grad3_derivative1.rows(), 0);
  EXPECT_TRUE(terms.grad4_weight_vector.empty());
  sparse_matrix_type expected;
  ridge.compute_grad1_weight_derivative1_matrix(theta.cview(), w.cview(), expected);
  auto a = dense_of(terms.grad1_derivative1), b = dense_of(expected);
  // Exact equality is right here, since both matrices come from the same formula on the same
  // input.
  for (long e = 0; e < a.size(); ++e) EXPECT_EQ(a[e], b[e]);
}

} // namespace
} // namespace telka::mdlr
