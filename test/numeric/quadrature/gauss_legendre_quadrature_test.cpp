/*
 * Checks the lookup of a rule by node count, the count needed for a polynomial degree, and the two
 * combined on integrals with a known value.
 */
#include "numeric/quadrature/gauss_legendre_quadrature.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace telka::numqd {
namespace {

TEST(gauss_legendre_quadrature, three_nodes) {
  auto rule = get_gauss_legendre_quadrature_point_weights(3);
  ASSERT_EQ(rule.nodes.size(), 3);
  ASSERT_EQ(rule.weights.size(), 3);
  // The outer nodes may differ from the computed square root by a few units in the last place; the
  // middle node and the weights must match exactly.
  EXPECT_DOUBLE_EQ(rule.nodes[0], -std::sqrt(0.6));
  EXPECT_EQ(rule.nodes[1], 0.0);
  EXPECT_DOUBLE_EQ(rule.nodes[2], std::sqrt(0.6));
  EXPECT_EQ(rule.weights[0], 5.0 / 9.0);
  EXPECT_EQ(rule.weights[1], 8.0 / 9.0);
  EXPECT_EQ(rule.weights[2], 5.0 / 9.0);
}

TEST(gauss_legendre_quadrature, more_than_a_hundred_nodes_give_the_hundred_node_rule) {
  auto hundred = get_gauss_legendre_quadrature_point_weights(100);
  auto more = get_gauss_legendre_quadrature_point_weights(150);
  EXPECT_EQ(more.nodes.size(), 100);
  // Equal data pointers show that both calls hand out views of the same storage, not merely equal
  // numbers.
  EXPECT_EQ(more.nodes.data(), hundred.nodes.data());
  EXPECT_EQ(more.weights.data(), hundred.weights.data());
  EXPECT_EQ(get_gauss_legendre_quadrature_point_weights(0).nodes.size(), 0);
  EXPECT_EQ(get_gauss_legendre_quadrature_point_weights(-4).weights.size(), 0);
}

TEST(gauss_legendre_quadrature, required_nodes) {
  struct nodes_case {
    long degree, nodes;
  };
  // n nodes are exact up to degree 2n - 1, so degree 3 needs 2 nodes and degree 4 already needs 3.
  // A negative degree needs none.
  for (auto c : {nodes_case{0, 1}, nodes_case{1, 1}, nodes_case{2, 2}, nodes_case{3, 2}, nodes_case{4, 3},
                 nodes_case{199, 100}, nodes_case{-1, 0}, nodes_case{-2, 0}}) {
    EXPECT_EQ(count_gauss_legendre_required_nodes(c.degree), c.nodes) << c.degree;
  }
}

TEST(gauss_legendre_quadrature, the_required_rule_integrates_every_degree_exactly) {
  // Integral over [-1, 1] of (x + 0.5)^d, exactly ((1.5)^(d+1) - (-0.5)^(d+1)) / (d + 1).
  for (long d = 0; d <= 60; ++d) {
    auto rule = get_gauss_legendre_quadrature_point_weights(count_gauss_legendre_required_nodes(d));
    double q = 0;
    for (long i = 0; i < rule.nodes.size(); ++i) q += rule.weights[i] * std::pow(rule.nodes[i] + 0.5, double(d));
    // The shift by 0.5 keeps odd degrees from vanishing by symmetry: d = 1 gives (2.25 - 0.25) / 2
    // = 1. The result is positive for every d, so it can scale the tolerance.
    double exact = (std::pow(1.5, d + 1.0) - std::pow(-0.5, d + 1.0)) / (d + 1);
    EXPECT_NEAR(q, exact, 1e-13 * exact) << d;
  }
}

} // namespace
} // namespace telka::numqd
