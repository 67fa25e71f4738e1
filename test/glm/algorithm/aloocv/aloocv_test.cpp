/*
 * Checks the chain that turns features and a triangular factor L into ALO predictors, mostly
 * against plain dense arithmetic from testkit. The chain runs from T, the stacked parts of L X_i,
 * to the leverage blocks S made of T's products, then to G = I - A S, its LU factors, the solution
 * v of G v = g, and last u~ = u + S v. G has to be formed and factored before
 * compute_u_tilde_matrix reads it. The final test goes one stage further and compares the gradient
 * and Hessian from two forms of the derivative computation on a single solved state. Random inputs
 * come from fixed seeds, so the tolerances meet the same numbers on every run with the same
 * library.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "glm/algorithm/aloocv/aloocv_derivative_terms.hpp"
#include "glm/algorithm/aloocv/aloocv_gradient_hessian.hpp"
#include "glm/algorithm/aloocv/aloocv_value.hpp"
#include "glm/objective/glm_aloocv_objective.hpp"
#include "glm/objective/glm_loss_objective.hpp"
#include "glm/support/glm_problem.hpp"
#include "linear_algebra/decomposition.hpp"
#include "model/regularizer/order4_regularizer_terms.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::glmalo {
namespace {

using testkit::dense;
using testkit::to_array;

// Returns a random m x m lower triangular matrix. The diagonal is overwritten with 1, 1.2, 1.4 and
// so on (3.0 at the end for m = 11), so no pivot is near zero. The entries above it are set to
// true zeros because the tests also multiply by the whole dense matrix, while the code under test
// gets it as a lower triangular view.
dense random_lower(std::mt19937_64& rng, long m) {
  dense l = testkit::random_dense(rng, m, m);
  for (long j = 0; j < m; ++j) {
    for (long i = 0; i < j; ++i) l(i, j) = 0.0;
    l(j, j) = 1.0 + 0.2 * j;
  }
  return l;
}

TEST(aloocv_value, t_half_parts_are_l_times_the_embedded_features) {
  std::mt19937_64 rng(1);
  // m is one less than classes * p = 12, so the last class has three weights instead of four.
  long classes = 3, p = 4, m = 11, n = 6;
  dense l = random_lower(rng, m), x = testkit::random_dense(rng, p, n);
  auto la = to_array(l), xa = to_array(x);
  glma::multipart_matrix t(classes, p, n, m);
  // Class k's features start at weight k * p and L is lower triangular, so column k of L X_i is
  // zero above row k * p. T stores just the rows from there down: 11, 7 and 3 rows for the three
  // classes, 21 in all.
  compute_t_half_matrix(xa.cview(), la.cview().as<linb::lower_triangular_structure>(), t);
  for (long i = 0; i < n; ++i) {
    dense lx = testkit::multiply(l, testkit::class_embedding(x, i, classes, m));
    for (long k = 0; k < classes; ++k) {
      auto part = t.part(k);
      for (long r = 0; r < part.rows(); ++r) EXPECT_NEAR(part(r, i), lx(k * p + r, k), 1e-13);
    }
  }
}

// X^T times the transposed stacked factor holds in row i column i of every
// part of T one after another, and the products of its rows are the
// leverage blocks X_i^T L^T L X_i, bit for bit the plain dot products; with
// a short last class (m < K p') and with row counts that take the groups of
// sixteen and of four rows and the plain rest.
TEST(aloocv_value, transposed_t_half_gives_the_parts_and_the_leverage_blocks) {
  std::mt19937_64 rng(3);
  long classes = 3, p = 4, m = 11;
  // 8 is two groups of four, 7 is one group of four and a rest of three, and 37 is two groups of
  // sixteen, one of four and a rest of one.
  for (long n : {8L, 7L, 37L}) {
    dense l = random_lower(rng, m), x = testkit::random_dense(rng, p, n);
    auto la = to_array(l), xa = to_array(x);
    // Zero columns: this matrix lends only its row counts and offsets, and the values live in
    // factor and tt.
    glma::multipart_matrix layout(classes, p, 0, m);
    // The fill of 7.0 shows up any entry that compute_t_half_factor leaves unwritten. Entries that
    // must be zero count too, such as those of the fourth feature, which the short last class
    // lacks.
    n_array<double, 2> factor(shape<2>{layout.row_count, p}, 7.0), tt(n, layout.row_count);
    compute_t_half_factor(la.cview().as<linb::lower_triangular_structure>(), layout, p, factor);
    for (long r = 0; r < tt.columns(); ++r)
      for (long i = 0; i < n; ++i) {
        // Forms tt = X^T factor^T by hand, so sample i runs down the rows and the stacked rows of
        // T run across the columns.
        double s = 0.0;
        for (long e = 0; e < p; ++e) s += xa(e, i) * factor(r, e);
        tt(i, r) = s;
      }
    // One row for each pair a <= b of classes, six for three classes.
    long g = lint::packed_size(classes);
    n_array<double, 2> leverage(g, n);
    glma::compute_transposed_elementwise_product(layout, tt.cview(), leverage);
    for (long i = 0; i < n; ++i) {
      dense e = testkit::class_embedding(x, i, classes, m);
      dense lx = testkit::multiply(l, e);
      for (long k = 0; k < classes; ++k)
        for (long r = 0; r < layout.part_rows(k); ++r)
          EXPECT_NEAR(tt(i, layout.offset_vector[k] + r), lx(m - layout.part_rows(k) + r, k), 1e-13);
      dense s = testkit::multiply(testkit::transpose(lx), lx);
      for (long a = 0; a < classes; ++a) {
        for (long b = a; b < classes; ++b) {
          EXPECT_NEAR(leverage(lint::pair_index(classes, a, b), i), s(a, b), 1e-12) << n << ": " << i;
          // Parts end at the same weight but start at different ones, so they are lined up at the
          // bottom. For a = 0 and b = 2 the parts have 11 and 3 rows, and the first 8 rows of part
          // a are skipped because part b is zero there. The sum runs upward in r, since the exact
          // comparison below depends on the order of the additions.
          long wa = layout.part_rows(a), wb = layout.part_rows(b);
          double dot = 0.0;
          for (long r = 0; r < wb; ++r)
            dot += tt(i, layout.offset_vector[b] + r) * tt(i, layout.offset_vector[a] + wa - wb + r);
          EXPECT_EQ(leverage(lint::pair_index(classes, a, b), i), dot) << n << ": " << i;
        }
      }
    }
  }
}

TEST(aloocv_value, active_t_half_uses_the_active_variables_only) {
  std::mt19937_64 rng(2);
  long classes = 3, p = 5, n = 7;
  // A position splits into class and feature by division by p = 5: 11 is class 2, feature 1. Class
  // 1 has no active weight at all.
  n_array<long, 1> active{0, 3, 4, 11, 12};  // class 0: {0, 3, 4}; class 2: {1, 2}
  glma::active_variable_indexer indexer(classes, p, active.cview());
  long m = 5;
  dense l = random_lower(rng, m), x = testkit::random_dense(rng, p, n);
  auto la = to_array(l), xa = to_array(x);
  // Only classes with active weights get a part, so part 1 of t belongs to class 2. Part 0 has 3 +
  // 2 = 5 rows and part 1 has the last 2.
  n_array<long, 1> counts{3, 2};
  glma::multipart_matrix t(counts.cview(), n);
  compute_t_half_matrix(xa.cview(), indexer, la.cview().as<linb::lower_triangular_structure>(), t);
  for (long i = 0; i < n; ++i) {
    // The active weights' embedding: column k holds x_i at class k's active positions.
    dense e(m, 2);
    for (long a = 0; a < m; ++a) e(a, a < 3 ? 0 : 1) = x(active[a] % p, i);
    dense le = testkit::multiply(l, e);
    for (long r = 0; r < 5; ++r) EXPECT_NEAR(t.part(0)(r, i), le(r, 0), 1e-13);
    for (long r = 0; r < 2; ++r) EXPECT_NEAR(t.part(1)(r, i), le(3 + r, 1), 1e-13);
  }
}

TEST(aloocv_value, g_submatrix_is_identity_minus_a_s) {
  // A = [[2, 1], [1, 3]], S = [[0.5, 0.25], [0.25, 1]] packed as (a11, a21, a22).
  n_array<double, 2> a(3, 2), s(3, 2);
  // A S is not symmetric here: G(0, 1) = -1.5 and G(1, 0) = -1.25, so a swapped product S A or a
  // transposed result would fail.
  double av[3] = {2, 1, 3}, sv[3] = {0.5, 0.25, 1};
  for (long r = 0; r < 3; ++r) {
    a(r, 1) = av[r];
    s(r, 1) = sv[r];
    // Sample 0 is all zeros and sample 1 is the one asked for; reading the wrong column would give
    // the identity.
    a(r, 0) = s(r, 0) = 0.0;
  }
  n_array<double, 2> g(2, 2);
  compute_g_submatrix(a.cview(), s.cview(), 1, g.view());
  EXPECT_DOUBLE_EQ(g(0, 0), 1.0 - (2 * 0.5 + 1 * 0.25));
  EXPECT_DOUBLE_EQ(g(0, 1), -(2 * 0.25 + 1 * 1));
  EXPECT_DOUBLE_EQ(g(1, 0), -(1 * 0.5 + 3 * 0.25));
  EXPECT_DOUBLE_EQ(g(1, 1), 1.0 - (1 * 0.25 + 3 * 1));
}

TEST(aloocv_value, a_singular_g_has_no_lu_factors) {
  n_array<double, 2> a(1, 1), s(1, 1), g(1, 1);
  a[0] = 2.0;
  s[0] = 0.5;
  // 1 - 2 * 0.5 is exact in binary, so the block is a true zero rather than a small remainder, and
  // the factorization has to report failure.
  compute_g_submatrix(a.cview(), s.cview(), 0, g.view());
  EXPECT_EQ(g[0], 0.0);
  n_array<long, 1> pivots(1);
  EXPECT_FALSE(lind::compute_inplace_lu_decomposition(g.view(), pivots.view()));
}

TEST(aloocv_value, u_tilde_is_one_newton_step) {
  long d = 2, n = 3;
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  n_array<double, 2> u(d, n), g(d, n), a(3, n), s(3, n), v(d, n), ut(d, n);
  glma::lu_factorization_array lu(d, n);
  for (long i = 0; i < n; ++i) {
    for (long c = 0; c < d; ++c) {
      u(c, i) = u01(rng);
      g(c, i) = u01(rng) - 0.5;
    }
    // These ranges keep G well away from singular: its diagonal stays above 0.58 and its
    // off-diagonal entries below 0.13 in size, so the LU factorization must succeed.
    a(0, i) = 1.0 + u01(rng), a(1, i) = 0.2, a(2, i) = 1.5;
    s(0, i) = 0.2, s(1, i) = 0.05 * u01(rng), s(2, i) = 0.1;
    // The factors and pivots refer to sample i's storage in lu, so forming G there and factoring
    // it in place is what fills lu for the call after the loop.
    auto f = lu.factorization(i);
    compute_g_submatrix(a.cview(), s.cview(), i, f.factors);
    ASSERT_TRUE(lind::compute_inplace_lu_decomposition(f.factors, f.pivots));
  }
  compute_u_tilde_matrix(u.cview(), g.cview(), s.cview(), lu, v.view(), ut.view());
  for (long i = 0; i < n; ++i) {
    // Unpacks the (a11, a21, a22) columns into full symmetric matrices, so that v = G^{-1} g and
    // the step S v can be recomputed with an explicit inverse.
    dense am(2, 2), sm(2, 2);
    am(0, 0) = a(0, i), am(1, 0) = am(0, 1) = a(1, i), am(1, 1) = a(2, i);
    sm(0, 0) = s(0, i), sm(1, 0) = sm(0, 1) = s(1, i), sm(1, 1) = s(2, i);
    dense gm(2, 2);
    dense as = testkit::multiply(am, sm);
    for (long k = 0; k < 4; ++k) gm.v[k] = (k == 0 || k == 3 ? 1.0 : 0.0) - as.v[k];
    dense gi(2, 1);
    gi(0, 0) = g(0, i), gi(1, 0) = g(1, i);
    dense vi = testkit::multiply(testkit::inverse(gm), gi);
    dense step = testkit::multiply(sm, vi);
    for (long c = 0; c < 2; ++c) {
      EXPECT_NEAR(v(c, i), vi(c, 0), 1e-13);
      EXPECT_NEAR(ut(c, i), u(c, i) + step(c, 0), 1e-13);
    }
  }
}

// The factors of every G block, for one and for two predictor rows, are
// bit for bit those of compute_g_submatrix and the LU factorization block by
// block: the 1 x 1 blocks are formed inline, a product of -0 included.
TEST(aloocv_value, g_factorizations_equal_the_block_by_block_factors) {
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  for (long d : {1L, 2L}) {
    long n = 2500, g = d * (d + 1) / 2;
    n_array<double, 2> a(g, n), s(g, n);
    for (long i = 0; i < n; ++i) {
      // For d = 1 this keeps 1 - a s above 0.4, since a < 2 and s < 0.3.
      for (long r = 0; r < g; ++r) {
        a(r, i) = 2.0 * u01(rng);
        s(r, i) = 0.3 * u01(rng);
      }
      if (i == 7) a(0, i) = -0.0;
    }
    glma::lu_factorization_array together(d, n), apart(d, n);
    ASSERT_TRUE(compute_g_factorizations(a.cview(), s.cview(), together));
    for (long i = 0; i < n; ++i) {
      compute_g_submatrix(a.cview(), s.cview(), i, apart.factorization(i).factors);
      ASSERT_TRUE(glma::factorize_in_place(apart, i));
    }
    // Signs are compared on their own because -0.0 == 0.0 holds, so the value comparison below
    // would not notice a flipped zero.
    for (long k = 0; k < together.factor_array.size(); ++k)
      ASSERT_EQ(std::signbit(together.factor_array[k]), std::signbit(apart.factor_array[k])) << d << " " << k;
    for (long k = 0; k < together.factor_array.size(); ++k)
      ASSERT_EQ(together.factor_array[k], apart.factor_array[k]) << d << " " << k;
    for (long k = 0; k < together.pivot_matrix.size(); ++k)
      ASSERT_EQ(together.pivot_matrix[k], apart.pivot_matrix[k]) << d << " " << k;
  }
}

// A block 1 - a s = 0 is singular, wherever it stands.
TEST(aloocv_value, g_factorizations_fail_at_a_singular_one_by_one_block) {
  n_array<double, 2> a(1, 3), s(1, 3);
  for (long i = 0; i < 3; ++i) a(0, i) = 2.0, s(0, i) = 0.1;
  // The first two blocks are 1 - 2 * 0.1 = 0.8 and only the last is zero, so a check that stops
  // early would miss it.
  s(0, 2) = 0.5;
  glma::lu_factorization_array lu(1, 3);
  EXPECT_FALSE(compute_g_factorizations(a.cview(), s.cview(), lu));
  // Now the last block is 1 - 2 * 0.25 = 0.5, exactly. The same lu is used again, so a failed call
  // must not spoil a later one, and the factor of a 1 x 1 block is the block itself.
  s(0, 2) = 0.25;
  EXPECT_TRUE(compute_g_factorizations(a.cview(), s.cview(), lu));
  EXPECT_EQ(lu.factor_array[2], 0.5);
}

// For one predictor row the ALO predictor is the closed form
// u~_i = u_i + S_i g_i / (1 - A_i S_i), and v_i = g_i / (1 - A_i S_i).
TEST(aloocv_value, u_tilde_of_one_row_is_the_closed_form) {
  long n = 1100;
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  n_array<double, 2> u(1, n), g(1, n), a(1, n), s(1, n), v(1, n), ut(1, n);
  for (long i = 0; i < n; ++i) {
    u(0, i) = u01(rng) - 0.5;
    g(0, i) = 2.0 * (u01(rng) - 0.5);
    a(0, i) = 2.0;
    // With a = 2 and s < 0.4 the divisor 1 - a s stays above 0.2, so v is at most about 5 in size.
    s(0, i) = 0.4 * u01(rng);
  }
  glma::lu_factorization_array lu(1, n);
  ASSERT_TRUE(compute_g_factorizations(a.cview(), s.cview(), lu));
  compute_u_tilde_matrix(u.cview(), g.cview(), s.cview(), lu, v.view(), ut.view());
  for (long i = 0; i < n; ++i) {
    // The cast comes before the product, so the reference is worked out in long double throughout.
    // The tolerance for v, 4e-16 relative, is less than two double epsilons of 2.2e-16.
    long double gi = 1.0L - static_cast<long double>(a(0, i)) * s(0, i);
    long double vi = g(0, i) / gi;
    EXPECT_NEAR(v(0, i), static_cast<double>(vi), 4e-16 * std::abs(static_cast<double>(vi))) << i;
    EXPECT_NEAR(ut(0, i), static_cast<double>(u(0, i) + s(0, i) * vi), 1e-15) << i;
  }
}

// With every weight active the active forms must give what the dense forms
// give: the whole derivative computation is run both ways on one state.
TEST(aloocv_gradient_hessian, active_forms_with_every_weight_active_equal_the_dense_forms) {
  auto problem = glmtest::make_problem(glmtest::link_kind::softmax_all_rows, 3, 30, 6, true);
  glmj::glm_aloocv_objective objective(glmtest::tight_inner_options(), *problem.link, *problem.regularizer,
                                       problem.x.cview(), problem.y.cview());
  n_array<double, 1> theta{0.6, 0.9};
  auto base = objective.make_evaluation_state();
  // Solves the inner problem at theta; the weights, predictors, leverages and factors read below
  // all come from this one state, so both runs start from identical inputs.
  ASSERT_TRUE(objective.compute_evaluation_state(theta.cview(), base.get()));
  auto& state = static_cast<glmj::glm_aloocv_evaluation_state&>(*base);
  auto const& inner = static_cast<glmj::glm_loss_evaluation_state const&>(*state.inner_result.evaluation_state);
  long m = state.inner_result.x.size(), p = problem.x.rows(), d = problem.rows, n = problem.n;
  // The active list 0, 1, ..., m - 1 names every weight, which sends the computation through the
  // active code without changing the problem.
  n_array<long, 1> all(m);
  for (long k = 0; k < m; ++k) all[k] = k;
  glma::active_variable_indexer indexer(d, p, all.cview());
  auto lower = state.inverse_cholesky_factor.cview().as<linb::lower_triangular_structure>();
  glma::multipart_matrix t(d, p, n, m), dense_t(d, p, n, m);
  compute_t_half_matrix(problem.x.cview(), indexer, lower, t);
  compute_t_half_matrix(problem.x.cview(), lower, dense_t);
  for (long k = 0; k < t.value_vector.size(); ++k) ASSERT_NEAR(t.value_vector[k], dense_t.value_vector[k], 1e-12);
  // The dense state keeps no T.
  EXPECT_EQ(state.t_half_matrix.column_count, 0);

  // Runs the derivative pipeline once. A null active picks the dense forms; otherwise the indexer
  // and its matching T are used, and all other inputs are the same. The ASSERT macros return
  // without a value, so the lambda has to return void.
  auto run = [&](glma::active_variable_indexer const* active, n_array<double, 1>& gradient,
                 n_array<double, 2, linb::symmetric_structure>& hessian) {
    // The scope ends with the call, so the results are written to arrays owned by the caller.
    auto scope = make_scoped_allocator();
    value_workspace values;
    values.feature_matrix = problem.x.cview();
    values.target_vector = problem.y.cview();
    values.hyperparameter_vector = theta.cview();
    values.weight_vector = state.inner_result.x.cview();
    values.active_indexer = active;
    values.predictor_matrix = inner.predictor_matrix.cview();
    values.loo_predictor_matrix = state.loo_predictor_matrix.cview();
    values.link_workspace = inner.link_workspace.get();
    values.loo_link_workspace = state.loo_link_workspace.get();
    values.cholesky_factor = state.cholesky_factor;
    values.inverse_cholesky_factor = lower;
    values.link_hessian_matrix = inner.derivative2_matrix.cview();
    // The dense run gets the state's T, which has no columns, so its result cannot rest on T's
    // values. The active run gets the t built above with the same indexer.
    values.t_half_matrix = active == nullptr ? &state.t_half_matrix : &t;
    values.leverage_matrix = state.leverage_matrix.cview();
    values.g_factorizations = &state.g_factorizations;
    values.g_solution_matrix = state.g_solution_matrix.cview();
    mdlr::order4_regularizer_terms terms;
    ASSERT_TRUE(mdlr::compute_regularizer_terms(scope, *problem.regularizer, theta.cview(), values.weight_vector,
                                                terms));
    // The regularizer terms must be computed first and stay alive until compute_gradient_hessian
    // is done, since the workspace only points to them.
    gradient_hessian_workspace workspace;
    workspace.regularizer_terms = &terms;
    ASSERT_TRUE(compute_gradient_hessian_workspace(workspace, scope, *problem.link, values));
    gradient.resize(2);
    hessian.resize(2, 2);
    compute_gradient_hessian(workspace, gradient, hessian.view());
  };
  n_array<double, 1> g_dense, g_active;
  n_array<double, 2, linb::symmetric_structure> h_dense, h_active;
  run(nullptr, g_dense, h_dense);
  run(&indexer, g_active, h_active);
  for (long j = 0; j < 2; ++j) {
    // The tolerance is relative for entries above 1 and absolute below: 50 allows 5e-9, while 0.01
    // allows 1e-10.
    EXPECT_NEAR(g_active[j], g_dense[j], 1e-10 * std::max(1.0, std::fabs(g_dense[j])));
    // Starting at l = j covers one triangle, (0, 0), (1, 0) and (1, 1), which is enough for a
    // symmetric Hessian.
    for (long l = j; l < 2; ++l)
      EXPECT_NEAR(h_active(l, j), h_dense(l, j), 1e-10 * std::max(1.0, std::fabs(h_dense(l, j))));
  }
}

} // namespace
} // namespace telka::glmalo
