/*
 * Checks a penalty that adds alpha^2 s w + beta^2 w^2 over the active weights, where s is the
 * given sign and each mapper group has its own alpha and beta. Callers pass theta together with
 * weights, active indexes and signs, the last three aligned by position, and results are indexed
 * by that position too. Values, weight derivatives and theta derivatives are checked by hand or by
 * finite differences. Further tests cover empty regions, overflow and the archive written through
 * the base class pointer.
 */
#include "model/sparse_regularizer/pseudo_elastic_net_regularizer.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "model/dense_of_sparse.hpp"
#include "model/hyperparameter_derivative_check.hpp"
#include "model/sparse_regularizer/regularizer_terms.hpp"
#include "n_array/n_array.hpp"
#include "serialization/binary/buffer_reader.hpp"
#include "serialization/binary/context.hpp"
#include "serialization/binary/pointer_codec.hpp"
#include "serialization/binary/write_buffer.hpp"
#include "testing/finite_difference.hpp"

namespace telka::mdlsr {
namespace {

using mapper = mdlspc::variable_mapper;
using testkit::check_hyperparameter_derivatives;
using testkit::dense_of;
using testkit::row_entry_count;
using status = mdlr::regularizer_status;

mapper make_mapper(std::vector<mapper::projection> list) { return mapper(list); }

mapper one_group(long m) {
  // Every weight refers to mapper hyperparameter 0, yet the net has two hyperparameters, because
  // each mapper index stands for an alpha and a beta.
  std::vector<mapper::projection> list(static_cast<std::size_t>(m), mapper::variable_projection{0});
  return mapper(list);
}

// Weights of two groups, a bias fixed at 0.0 and a weight fixed at 0.5.
pseudo_elastic_net_regularizer two_group_net() {
  // Group 0 holds weights 0, 4 and 6, and group 1 holds weights 1 and 3. A fixed strength serves
  // as both alpha and beta of its weight. The two groups give four hyperparameters, with the
  // alphas at 0 and 1 and the betas at 2 and 3.
  return pseudo_elastic_net_regularizer(
      make_mapper({mapper::variable_projection{0}, mapper::variable_projection{1}, mapper::fixed_projection{0.0},
                   mapper::variable_projection{1}, mapper::variable_projection{0}, mapper::fixed_projection{0.5},
                   mapper::variable_projection{0}}));
}

// Six of the seven weights active, in their own order.
struct region {
  // Position 0 refers to weight 6, position 1 to weight 1, and so on; weight 0 is inactive. The
  // order is deliberately not ascending, so code that mixes up positions and weight indexes gives
  // wrong numbers.
  n_array<long, 1> active{6L, 1L, 2L, 4L, 5L, 3L};
  // The signs match those of w, so s * w equals |w|. The bias at position 2 has sign 0, which is
  // harmless because its alpha is 0.
  n_array<signed char, 1> signs{static_cast<signed char>(-1), static_cast<signed char>(1), static_cast<signed char>(0),
                                static_cast<signed char>(1), static_cast<signed char>(1), static_cast<signed char>(-1)};
  n_array<double, 1> w{-0.6, 1.2, 0.3, 0.8, 1.1, -1.4};
  // Group 0 has alpha 0.9 and beta 0.7, group 1 has alpha 1.3 and beta 1.6.
  n_array<double, 1> theta{0.9, 1.3, 0.7, 1.6};
};

constexpr double tolerance = 1e-7;

TEST(pseudo_elastic_net_regularizer, worked_example_of_one_group) {
  pseudo_elastic_net_regularizer net(one_group(2));
  EXPECT_EQ(net.domain_extent(), 2);
  EXPECT_EQ(net.num_hyperparameters(), 2);
  EXPECT_EQ(net.num_constraints(), 0);
  double alpha = 0.7, beta = 1.9;
  n_array<double, 1> theta{alpha, beta};
  n_array<long, 1> active{0L, 1L};
  n_array<signed char, 1> signs{static_cast<signed char>(1), static_cast<signed char>(-1)};
  n_array<double, 1> w{0.5, -2.0};
  double value = 0.0;
  ASSERT_TRUE(net.compute_value(value, theta.cview(), w.cview(), active.cview(), signs.cview()));
  // With alpha^2 = 0.49 and beta^2 = 3.61 this is 0.49 * 2.5 + 3.61 * 4.25 = 16.5675.
  EXPECT_DOUBLE_EQ(value, alpha * alpha * (0.5 + 2.0) + beta * beta * (0.25 + 4.0));
  n_array<double, 1> g(2), h(2);
  EXPECT_EQ(net.compute_grad1_weight_vector(g.view(), theta.cview(), w.cview(), active.cview(), signs.cview()),
            status::computed);
  EXPECT_EQ(net.compute_grad2_weight_vector(h.view(), theta.cview(), w.cview(), active.cview(), signs.cview()),
            status::computed);
  // The general form is alpha^2 s + 2 beta^2 w. For w = 0.5 the factor 2 w is 1, giving 0.49 +
  // 3.61 = 4.1; for w = -2 it is -4, giving -14.93.
  EXPECT_DOUBLE_EQ(g[0], alpha * alpha + beta * beta);
  EXPECT_DOUBLE_EQ(g[1], -alpha * alpha - 4 * beta * beta);
  // The alpha term is linear in w, so only beta contributes to the second derivative: 2 * 3.61 =
  // 7.22 for both weights.
  EXPECT_DOUBLE_EQ(h[0], 2 * beta * beta);
  EXPECT_DOUBLE_EQ(h[1], 2 * beta * beta);

  // With beta = 0 the grad2 derivative has nothing to store, while the
  // grad1 derivative keeps 2 alpha s_l in its alpha row.
  n_array<double, 1> no_ridge{alpha, 0.0};
  sparse_matrix_type g1, g2;
  EXPECT_EQ(net.compute_grad2_weight_derivative1_matrix(g2, no_ridge.cview(), w.cview(), active.cview(), signs.cview()),
            status::not_provided);
  ASSERT_EQ(net.compute_grad1_weight_derivative1_matrix(g1, no_ridge.cview(), w.cview(), active.cview(), signs.cview()),
            status::computed);
  auto G1 = dense_of(g1);
  EXPECT_DOUBLE_EQ(G1(0, 0), 2 * alpha);
  EXPECT_DOUBLE_EQ(G1(0, 1), -2 * alpha);
  // Row 1 is the beta row. Its entries 4 beta w are zero here and are left out of storage.
  EXPECT_EQ(row_entry_count(g1, 1), 0);
}

TEST(pseudo_elastic_net_regularizer, weight_derivatives_agree_with_finite_differences) {
  auto net = two_group_net();
  region z;
  auto value = [&](n_array_view<double const, 1> x) {
    // The signs stay fixed while x moves, so the penalty is a smooth quadratic in x and finite
    // differences apply without the kink of |w| at zero.
    double v = 0.0;
    EXPECT_TRUE(net.compute_value(v, z.theta.cview(), x, z.active.cview(), z.signs.cview()));
    return v;
  };
  n_array<double, 1> g(6), h(6);
  net.compute_grad1_weight_vector(g.view(), z.theta.cview(), z.w.cview(), z.active.cview(), z.signs.cview());
  net.compute_grad2_weight_vector(h.view(), z.theta.cview(), z.w.cview(), z.active.cview(), z.signs.cview());
  EXPECT_LT(testkit::max_scaled_difference(testkit::gradient(value, z.w.cview()), g), tolerance);
  auto gradient = [&](n_array_view<double const, 1> x, n_array_view<double, 1> out) {
    net.compute_grad1_weight_vector(out, z.theta.cview(), x, z.active.cview(), z.signs.cview());
  };
  // Differencing the gradient checks h and also that weights do not interact. At position 0,
  // weight 6 of group 0, the diagonal is 2 * 0.7^2 = 0.98.
  auto H = testkit::hessian_from_gradient(gradient, z.w.cview());
  for (long i = 0; i < 6; ++i)
    for (long j = 0; j < 6; ++j) EXPECT_NEAR(H(i, j), i == j ? h[i] : 0.0, tolerance);
  // The weight fixed at 0.5 is penalized with alpha = beta = 0.5.
  EXPECT_DOUBLE_EQ(g[4], 0.25 + 2 * 0.25 * 1.1);
  // The bias fixed at 0.0 is free.
  EXPECT_EQ(g[2], 0.0);
  // The second derivative is 2 * 0.0^2, so the bias adds no curvature.
  EXPECT_EQ(h[2], 0.0);
}

TEST(pseudo_elastic_net_regularizer, hyperparameter_derivatives_agree_with_finite_differences) {
  auto net = two_group_net();
  region z;
  auto w = z.w.cview();
  auto active = z.active.cview();
  auto signs = z.signs.cview();
  // For the gradient, the alpha rows hold 2 alpha s and the beta rows 4 beta w; the second
  // derivatives are 2 s and 4 w. At position 0 the first derivatives are 2 * 0.9 * -1 = -1.8 and 4
  // * 0.7 * -0.6 = -1.68. The output comes first in these calls, unlike in the check's own
  // callbacks.
  check_hyperparameter_derivatives(
      [&](n_array_view<double const, 1> t, n_array_view<double, 1> out) {
        net.compute_grad1_weight_vector(out, t, w, active, signs);
      },
      [&](n_array_view<double const, 1> t, sparse_matrix_type& out) {
        return net.compute_grad1_weight_derivative1_matrix(out, t, w, active, signs);
      },
      [&](n_array_view<double const, 1> t, sparse_matrix_type& out) {
        return net.compute_grad1_weight_derivative2_matrix(out, t, w, active, signs);
      },
      z.theta.cview(), 6, tolerance);
  // The Hessian diagonal 2 beta^2 does not contain alpha, so only beta rows can be nonzero: 4
  // beta, then 4. At position 0 the first derivative is 4 * 0.7 = 2.8.
  check_hyperparameter_derivatives(
      [&](n_array_view<double const, 1> t, n_array_view<double, 1> out) {
        net.compute_grad2_weight_vector(out, t, w, active, signs);
      },
      [&](n_array_view<double const, 1> t, sparse_matrix_type& out) {
        return net.compute_grad2_weight_derivative1_matrix(out, t, w, active, signs);
      },
      [&](n_array_view<double const, 1> t, sparse_matrix_type& out) {
        return net.compute_grad2_weight_derivative2_matrix(out, t, w, active, signs);
      },
      z.theta.cview(), 6, tolerance);
}

TEST(pseudo_elastic_net_regularizer, fixed_weights_have_no_activity_hyperparameter) {
  auto net = two_group_net();
  // The argument is a weight index in the whole domain, not a position in the active list. The
  // result is the index of that weight's alpha, or -1 when its strength is fixed.
  EXPECT_EQ(net.get_activity_hyperparameter_index_of(0), 0);
  EXPECT_EQ(net.get_activity_hyperparameter_index_of(1), 1);
  EXPECT_EQ(net.get_activity_hyperparameter_index_of(2), -1);
  EXPECT_EQ(net.get_activity_hyperparameter_index_of(5), -1);
  region z;
  // Of the six active weights, 2 and 5 have fixed strengths, which leaves 6, 1, 4 and 3.
  EXPECT_EQ(count_regularized_variables(net, z.active.cview()), 4);
  // The bias (position 2) and the weight fixed at 0.5 (position 4) have no
  // entry in any derivative matrix.
  sparse_matrix_type s;
  ASSERT_EQ(net.compute_grad1_weight_derivative1_matrix(s, z.theta.cview(), z.w.cview(), z.active.cview(),
                                                        z.signs.cview()),
            status::computed);
  auto D = dense_of(s);
  for (long h = 0; h < 4; ++h) {
    EXPECT_EQ(D(h, 2), 0.0);
    EXPECT_EQ(D(h, 4), 0.0);
  }
  // Each of the four regularized weights has one entry in its alpha row and one in its beta row.
  EXPECT_EQ(s.values().size(), 8);
}

TEST(pseudo_elastic_net_regularizer, annihilating_strength_is_the_square) {
  pseudo_elastic_net_regularizer net(one_group(1));
  for (double h : {0.0, 0.3, -1.7, 4.0}) {
    EXPECT_EQ(net.compute_annihilating_value(h), h * h);
    // Squaring loses the sign, so the inverse returns the magnitude: -1.7 gives 2.89 and comes
    // back as 1.7.
    EXPECT_DOUBLE_EQ(net.compute_annihilating_inverse_value(net.compute_annihilating_value(h)), std::fabs(h));
    EXPECT_EQ(net.compute_annihilating_derivative1(h), 2 * h);
    EXPECT_EQ(net.compute_annihilating_derivative2(h), 2.0);
    // A central difference has no truncation error on a square, so the tolerance covers rounding
    // only.
    EXPECT_NEAR(net.compute_annihilating_derivative1(h),
                testkit::central_difference([&](double x) { return net.compute_annihilating_value(x); }, h), 1e-8);
  }
}

TEST(pseudo_elastic_net_regularizer, nothing_active_stores_nothing) {
  auto net = two_group_net();
  region z;
  n_array<long, 1> none(shape<1>{0});
  n_array<signed char, 1> no_signs(shape<1>{0});
  n_array<double, 1> no_w(shape<1>{0});
  // The start value shows that an empty region writes 0.0 instead of leaving the output as it was.
  double value = -1.0;
  ASSERT_TRUE(net.compute_value(value, z.theta.cview(), no_w.cview(), none.cview(), no_signs.cview()));
  EXPECT_EQ(value, 0.0);
  sparse_matrix_type s;
  // The four matrix builders share one signature, so a member pointer selects the builder and the
  // other arguments stay the same. They also share s, which must still have no rows after the last
  // call.
  auto args = [&](auto op) { return (net.*op)(s, z.theta.cview(), no_w.cview(), none.cview(), no_signs.cview()); };
  EXPECT_EQ(args(&pseudo_elastic_net_regularizer::compute_grad1_weight_derivative1_matrix), status::not_provided);
  EXPECT_EQ(args(&pseudo_elastic_net_regularizer::compute_grad1_weight_derivative2_matrix), status::not_provided);
  EXPECT_EQ(args(&pseudo_elastic_net_regularizer::compute_grad2_weight_derivative1_matrix), status::not_provided);
  EXPECT_EQ(args(&pseudo_elastic_net_regularizer::compute_grad2_weight_derivative2_matrix), status::not_provided);
  EXPECT_EQ(s.rows(), 0);
  EXPECT_EQ(count_regularized_variables(net, none.cview()), 0);
}

TEST(pseudo_elastic_net_regularizer, nothing_regularized_stores_nothing) {
  // Zero features with an unregularized bias: no group, no hyperparameter.
  pseudo_elastic_net_regularizer net(make_mapper({mapper::fixed_projection{0.0}}));
  EXPECT_EQ(net.num_hyperparameters(), 0);
  // A mapper with fixed projections only has neither alphas nor betas, so theta is empty although
  // one weight is active.
  n_array<double, 1> theta(shape<1>{0});
  n_array<long, 1> active{0L};
  n_array<signed char, 1> signs{static_cast<signed char>(0)};
  n_array<double, 1> w{0.4};
  sparse_matrix_type s;
  EXPECT_EQ(net.compute_grad1_weight_derivative1_matrix(s, theta.cview(), w.cview(), active.cview(), signs.cview()),
            status::not_provided);
  EXPECT_EQ(net.compute_grad2_weight_derivative2_matrix(s, theta.cview(), w.cview(), active.cview(), signs.cview()),
            status::not_provided);
  auto scope = make_scoped_allocator();
  mdlr::order4_regularizer_terms terms;
  // The builders' not_provided is not an error here: a model with nothing to regularize still gets
  // valid, empty terms.
  EXPECT_TRUE(
      compute_regularizer_terms(terms, scope, net, theta.cview(), w.cview(), active.cview(), signs.cview()));
  EXPECT_TRUE(terms.grad3_weight_vector.empty());
  EXPECT_TRUE(terms.grad4_weight_vector.empty());
}

TEST(pseudo_elastic_net_regularizer, terms_hold_the_four_second_order_pieces) {
  auto net = two_group_net();
  region z;
  auto scope = make_scoped_allocator();
  mdlr::order4_regularizer_terms terms;
  ASSERT_TRUE(compute_regularizer_terms(terms, scope, net, z.theta.cview(), z.w.cview(), z.active.cview(),
                                        z.signs.cview()));
  EXPECT_EQ(terms.grad1_derivative1.rows(), 4);
  // Four hyperparameters form 4 * 5 / 2 = 10 pairs, counting each with itself.
  EXPECT_EQ(terms.grad1_derivative2.rows(), 10);
  EXPECT_EQ(terms.grad2_derivative1.rows(), 4);
  EXPECT_EQ(terms.grad2_derivative2.rows(), 10);
  // Columns follow the six active weights, not the seven weights of the domain.
  EXPECT_EQ(terms.grad1_derivative1.columns(), 6);
  // The penalty is at most quadratic in the weights, so the third and fourth order pieces stay
  // empty.
  EXPECT_TRUE(terms.grad3_weight_vector.empty());
  EXPECT_EQ(terms.grad3_derivative1.rows(), 0);
  EXPECT_TRUE(terms.grad4_weight_vector.empty());
}

TEST(pseudo_elastic_net_regularizer, non_finite_value_fails) {
  pseudo_elastic_net_regularizer net(one_group(1));
  // alpha^2 alone is 1e400, beyond the range of double, so the sum is infinite and the call must
  // return false.
  n_array<double, 1> theta{1e200, 1.0};
  n_array<long, 1> active{0L};
  n_array<signed char, 1> signs{static_cast<signed char>(1)};
  n_array<double, 1> w{1e200};
  double value = 0.0;
  EXPECT_FALSE(net.compute_value(value, theta.cview(), w.cview(), active.cview(), signs.cview()));
}

// The parameter is a base class pointer because writing through it puts the class id ahead of the
// object's data, which lets a reader choose the concrete class.
std::vector<std::byte> archive(pseudo_regularizer const* regularizer) {
  std::vector<std::byte> out;
  srzb::write_buffer(out, regularizer);
  return out;
}

TEST(pseudo_elastic_net_regularizer, archive_is_the_class_id_then_the_projection_list) {
  pseudo_elastic_net_regularizer net(
      make_mapper({mapper::variable_projection{0}, mapper::fixed_projection{0.0}}));
  auto bytes = archive(&net);
  // The size is 8 bytes of id, 8 of length and 2 * 9 of projections, 34 in total. The strengths in
  // theta are not part of the archive.
  std::vector<unsigned char> expected{0xd9, 0x72, 0x11, 0x0b, 0x3c, 0x51, 0x63, 0x90,  // class id
                                      2, 0, 0, 0, 0, 0, 0, 0,                          // two weights
                                      0, 0, 0, 0, 0, 0, 0, 0, 0,                       // variable 0
                                      1, 0, 0, 0, 0, 0, 0, 0, 0};                      // fixed 0.0
  ASSERT_EQ(bytes.size(), expected.size());
  for (std::size_t k = 0; k < bytes.size(); ++k) EXPECT_EQ(static_cast<unsigned char>(bytes[k]), expected[k]) << k;
}

TEST(pseudo_elastic_net_regularizer, archive_round_trip) {
  auto net = two_group_net();
  auto bytes = archive(&net);
  srzb::context context;
  srzb::buffer_reader source(bytes, &context);
  pseudo_regularizer const* read = nullptr;
  source & read;
  ASSERT_NE(read, nullptr);
  // The caller asked only for the base type, so the cast shows that the class id led to the right
  // concrete class.
  auto const* concrete = dynamic_cast<pseudo_elastic_net_regularizer const*>(read);
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ(concrete->domain_extent(), 7);
  // The reader derives this count from the projections: two groups with an alpha and a beta each.
  EXPECT_EQ(concrete->num_hyperparameters(), 4);
  EXPECT_EQ(concrete->mapper(), net.mapper());
  EXPECT_EQ(source.remaining(), 0u);
}

TEST(pseudo_elastic_net_regularizer, reading_an_invalid_mapper_throws) {
  // Class id, then the projections (variable 0, variable 2).
  std::vector<unsigned char> raw{0xd9, 0x72, 0x11, 0x0b, 0x3c, 0x51, 0x63, 0x90, 2, 0, 0, 0, 0, 0, 0, 0,
                                 0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::byte> bytes;
  for (auto b : raw) bytes.push_back(static_cast<std::byte>(b));
  srzb::context context;
  srzb::buffer_reader source(bytes, &context);
  pseudo_regularizer const* read = nullptr;
  // The class id is accepted and the failure comes from the mapper, as indexes 0 and 2 leave a gap
  // at 1. Its own exception type reaches the caller through the pointer read.
  EXPECT_THROW(source & read, mdlspc::invalid_variable_mapping);
}

} // namespace
} // namespace telka::mdlsr
