/*
 * Checks the one-dimensional pieces a sparse grid is built from: the nodes that each level adds,
 * the level polynomials that vanish on them, and the integer codes that tell which node a
 * coordinate hits. The helper level_nodes turns the stored half values into coordinates, and
 * lagrange multiplies out a basis function from those nodes as a slow reference for the fast
 * formula. The later tests use the codes to decide which factors of a product over dimensions drop
 * out and which levels still contribute at a point.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "n_array/type/n_array.hpp"
#include "sparse_grid/intersection.hpp"
#include "sparse_grid/level_polynomial.hpp"
#include "sparse_grid/refinement.hpp"

namespace telka::sgdb {
namespace {

// Serves as the level of the code -1 and as the delta when no dimension has a code, so that such
// dimensions never lower a minimum.
constexpr long int64_max = std::numeric_limits<std::int64_t>::max();

// The coordinates of the nodes of one level, in index order.
std::vector<double> level_nodes(long level) {
  // One half value h stands for the mirrored pair (1 - h) / 2 and (1 + h) / 2, so the index has to
  // run over count_level_nodes and not over the size of half. Level 4 has two half values and four
  // nodes.
  auto half = get_refinements(level);
  std::vector<double> nodes;
  for (long i = 0; i < count_level_nodes(level); ++i) nodes.push_back(get_refinement_node(half, i));
  return nodes;
}

// The Lagrange polynomial of node p on the nodes of levels 1 to l, as a plain
// product.
double lagrange(long level, double p, double x) {
  double value = 1;
  for (long j = 1; j <= level; ++j) {
    for (double q : level_nodes(j)) {
      // The exact comparison works because p comes from level_nodes too and is computed in the
      // same way. A p that is not a node of levels 1 to level would leave no factor out. For level
      // 2 and p = 0 the product is (x - 0.5)(x - 1) / 0.5.
      if (q != p) value *= (x - q) / (p - q);
    }
  }
  return value;
}

TEST(refinement, nodes_of_the_first_levels) {
  EXPECT_EQ(level_nodes(1), std::vector<double>{0.5});
  EXPECT_EQ(level_nodes(2), (std::vector<double>{0, 1}));
  auto l3 = level_nodes(3);
  ASSERT_EQ(l3.size(), 2u);
  EXPECT_DOUBLE_EQ(l3[0], 0.1464466094067262);
  EXPECT_DOUBLE_EQ(l3[1], 0.8535533905932737);
  auto l4 = level_nodes(4);
  std::vector<double> expected{0.03806023374435663, 0.3086582838174551, 0.6913417161825449, 0.9619397662556434};
  ASSERT_EQ(l4.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(l4[i], expected[i]) << i;
}

TEST(refinement, levels_together_are_the_clenshaw_curtis_points) {
  // Starts at 2 because level 1 has a single node, while 2^(l-1) + 1 would give 2. From there on
  // the counts 1, 2, 2, 4, 8 add up to 3, 5, 9, 17.
  for (long l = 2; l <= max_level_count; ++l) {
    std::vector<double> all;
    for (long j = 1; j <= l; ++j) {
      auto nodes = level_nodes(j);
      all.insert(all.end(), nodes.begin(), nodes.end());
    }
    std::sort(all.begin(), all.end());
    long n = (1L << (l - 1)) + 1;
    ASSERT_EQ(static_cast<long>(all.size()), n) << l;
    for (long j = 0; j < n; ++j) {
      double cc = (1 - std::cos(static_cast<double>(j) * std::numbers::pi / static_cast<double>(n - 1))) / 2;
      ASSERT_NEAR(all[j], cc, 4e-16) << l << " " << j;
    }
  }
}

TEST(refinement, half_values_and_tables) {
  EXPECT_EQ(get_refinements(1).size(), 1);
  EXPECT_EQ(get_refinements(1)[0], 0);
  EXPECT_EQ(get_refinements(2)[0], 1);
  for (long l = 3; l <= max_level_count; ++l) {
    auto h = get_refinements(l);
    ASSERT_EQ(h.size(), 1L << (l - 3));
    for (long k = 1; k <= h.size(); ++k) {
      // The values fall as k grows, so the lower nodes ascend. Level 4 holds cos(pi/8) and cos(3
      // pi/8), which give the nodes 0.038 and 0.309.
      EXPECT_NEAR(h[k - 1], std::cos((2 * k - 1) * std::numbers::pi / static_cast<double>(1L << (l - 1))), 2e-16);
    }
  }
  n_array<long, 1> levels{1, 3, 4};
  EXPECT_EQ(count_refinements(levels), 8);
  auto scope = make_scoped_allocator();
  auto table = make_refinement_table(scope, levels);
  ASSERT_EQ(table.size(), 3);
  // Compares addresses: the table entry refers to the stored half values of level 3 and does not
  // copy them.
  EXPECT_EQ(table[1].data(), get_refinements(3).data());
  EXPECT_EQ(table[2].size(), 2);
}

TEST(level_polynomial, second_level_is_the_cubic) {
  for (double x : {0.1, 0.25, 0.4, 0.7, 0.95}) {
    EXPECT_NEAR(evaluate_level_polynomial(2, x), 2 * x * (x - 0.5) * (x - 1), 1e-16) << x;
  }
  EXPECT_EQ(evaluate_level_polynomial_of_theta(1, 0.3, 0.7), 1);
}

TEST(level_polynomial, third_level_vanishes_on_its_nodes_and_has_unit_slope) {
  for (double x : {0.5, 0.1464466094067262, 0.8535533905932737, 0.0}) {
    EXPECT_NEAR(evaluate_level_polynomial(3, x), 0, 1e-16) << x;
  }
  // The theta form is undefined at 1 itself; just inside, P_3 is tiny.
  EXPECT_NEAR(evaluate_level_polynomial(3, 1 - 1e-12), 0, 1e-11);
  for (double p : level_nodes(3)) {
    // A zero with slope 1 makes P(p + h) / h equal to 1 up to a term of order h, hence a tolerance
    // ten times the step.
    for (double h : {1e-6, -1e-6}) EXPECT_NEAR(evaluate_level_polynomial(3, p + h) / h, 1, 1e-5) << p;
  }
}

TEST(level_polynomial, basis_function_is_the_lagrange_polynomial) {
  for (long l = 2; l <= 5; ++l) {
    for (double p : level_nodes(l)) {
      for (double x : {0.013, 0.21, 0.377, 0.5001, 0.64, 0.9}) {
        // Dividing the zero at p out of P_l leaves the other nodes as zeros, and the unit slope
        // makes the value at p equal to 1. The sample points must avoid the nodes, where this
        // would be 0 / 0.
        EXPECT_NEAR(evaluate_level_polynomial(l, x) / (x - p), lagrange(l, p, x), 1e-11) << l << " " << p << " " << x;
      }
    }
  }
}

// The mirrored half is negated: the polynomials have odd degree and nodes
// symmetric about the centre.
TEST(level_polynomial, odd_about_the_centre) {
  for (long l = 2; l <= 8; ++l) {
    for (double x : {0.01, 0.13, 0.3, 0.45}) {
      EXPECT_NEAR(evaluate_level_polynomial(l, 1 - x), -evaluate_level_polynomial(l, x), 1e-15) << l << " " << x;
    }
  }
}

TEST(level_polynomial, product_skips_level_one_and_coded_dimensions) {
  n_array<long, 1> levels{1, 3, 2};
  n_array<double, 1> x{0.3, 0.3, 0.6};
  n_array<double, 1> thetas(3), multipliers(3);
  // Theta and multiplier depend on the coordinate alone, so one pair per dimension serves
  // whichever level is asked for.
  for (long k = 0; k < 3; ++k) {
    thetas[k] = level_polynomial_theta(x[k]);
    multipliers[k] = level_polynomial_multiplier(x[k], thetas[k]);
  }
  n_array<long, 1> none{-1, -1, -1};
  EXPECT_DOUBLE_EQ(evaluate_level_polynomials_of_theta(levels, none, thetas, multipliers),
                   evaluate_level_polynomial(3, 0.3) * evaluate_level_polynomial(2, 0.6));
  // A code of level 2 in the last dimension removes its factor.
  n_array<long, 1> coded{-1, -1, 3};
  // The code alone decides: 0.6 is no node, yet the factor of dimension 2 is left out.
  EXPECT_DOUBLE_EQ(evaluate_level_polynomials_of_theta(levels, coded, thetas, multipliers),
                   evaluate_level_polynomial(3, 0.3));
}

TEST(intersection, codes_of_worked_examples) {
  // A code is 2^(l-1) + i for node i of level l. The node 0.8536 is index 1 of level 3, so its
  // code is 4 + 1 = 5; with a maximum level of 2 it is not found and the result is -1.
  EXPECT_EQ(compute_intersection(4, 0.5), 1);
  EXPECT_EQ(compute_intersection(4, 0.0), 2);
  EXPECT_EQ(compute_intersection(4, 1.0), 3);
  EXPECT_EQ(compute_intersection(4, 0.8535533905932737), 5);
  EXPECT_EQ(compute_intersection(4, 0.03806023374435663), 8);
  EXPECT_EQ(compute_intersection(4, 0.3), -1);
  EXPECT_EQ(compute_intersection(2, 0.8535533905932737), -1);
  EXPECT_EQ(compute_intersection(2, -1e-310), 2);
  EXPECT_EQ(compute_intersection(2, -0.001), -1);
  EXPECT_EQ(compute_intersection(1, 0.5), 1);
  EXPECT_EQ(compute_intersection(1, 0.0), -1);
  EXPECT_EQ(compute_intersection(3, 1.0000000000000002), -1);
  // Coincidence means agreement to within about 5.6e-304.
  EXPECT_EQ(compute_intersection(3, -1e-303), -1);
  EXPECT_EQ(compute_intersection(3, -1e-304), 2);
}

TEST(intersection, every_node_finds_its_code_up_to_the_maximum_level) {
  for (long a = 1; a <= max_level_count; ++a) {
    for (long l = 1; l <= max_level_count; ++l) {
      auto nodes = level_nodes(l);
      for (long i = 0; i < static_cast<long>(nodes.size()); ++i) {
        long expected = l <= a ? (1L << (l - 1)) + i : -1;
        ASSERT_EQ(compute_intersection(a, nodes[i]), expected) << a << " " << l << " " << i;
        // A neighbour off the node is no node.
        if (l <= a && nodes[i] > 0 && nodes[i] < 1) {
          ASSERT_EQ(compute_intersection(a, nodes[i] * (1 + 1e-15)), -1);
        }
      }
    }
  }
}

// A NaN coordinate passes the coincidence test with every node; it is taken
// as no node so that results computed from it stay NaN.
TEST(intersection, nan_is_no_node) {
  EXPECT_EQ(compute_intersection(5, std::numeric_limits<double>::quiet_NaN()), -1);
  EXPECT_EQ(compute_intersection(5, std::numeric_limits<double>::infinity()), -1);
}

TEST(intersection, unpacking_and_deltas) {
  EXPECT_EQ(unpack_intersection_level(11), 4);
  EXPECT_EQ(unpack_intersection_refinement(11), 3);
  EXPECT_EQ(unpack_intersection_level(1), 1);
  EXPECT_EQ(unpack_intersection_refinement(1), 0);
  EXPECT_EQ(unpack_intersection_level(-1), int64_max);

  n_array<long, 1> codes{5, -1};
  n_array<long, 1> levels{2, 3};
  // Code 5 belongs to level 3, and the delta is that level minus the subgrid's level: 0 for level
  // 3, 1 for level 2, -1 for level 4. A coded dimension of level 1 gives 0 instead of 3 - 1, as
  // the case {1, 5} shows, and a dimension without a code does not take part.
  EXPECT_EQ(min_intersection_delta(n_array<long, 1>{3, 3}, codes), 0);
  EXPECT_EQ(min_intersection_delta(levels, codes), 1);
  EXPECT_EQ(min_intersection_delta(n_array<long, 1>{4, 2}, codes), -1);
  EXPECT_EQ(min_intersection_delta(n_array<long, 1>{1, 5}, codes), 0);
  EXPECT_EQ(min_intersection_delta(n_array<long, 1>{2, 2}, n_array<long, 1>{-1, -1}), int64_max);
  // Basis functions of a level above the code's level vanish at the point, so level 4 against code
  // 5 is the case that fails.
  EXPECT_TRUE(are_refinements_nonzero(levels, codes));
  EXPECT_TRUE(are_refinements_nonzero(n_array<long, 1>{3, 3}, codes));
  EXPECT_FALSE(are_refinements_nonzero(n_array<long, 1>{4, 3}, codes));

  n_array<double, 1> x{0.5, 0.3, 1.0};
  n_array<long, 1> out(3);
  compute_intersection_vector(out, 3, x);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -1);
  EXPECT_EQ(out[2], 3);
}

} // namespace
} // namespace telka::sgdb
