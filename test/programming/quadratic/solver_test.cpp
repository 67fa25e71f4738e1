#include "programming/quadratic/solver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "n_array/n_array.hpp"
#include "testing/array_builders.hpp"

namespace telka::prgq {
namespace {

using telka::testkit::symmetric_matrix_of;
using telka::testkit::vector_of;

// A program with its storage: A is n x m (column d the normal of constraint
// d), bounds 2 x m1, then the m - m1 upper bounds.
struct program_data {
  long n = 0;
  n_array<double, 1> g;
  n_array<double, 2, linb::symmetric_structure> h;
  n_array<double, 2> a;
  n_array<double, 2> bounds;
  n_array<double, 1> upper;

  quadratic_program program() const { return {g.view(), h.view(), a.view(), bounds.view(), upper.view()}; }
};

program_data make_program(long n, std::vector<double> g, std::vector<double> h_full, long m,
                          std::vector<double> a_columns, long m1, std::vector<double> bounds,
                          std::vector<double> upper) {
  program_data p;
  p.n = n;
  p.g = vector_of(g);
  p.h = symmetric_matrix_of(n, h_full);
  p.a.resize(n, m);
  for (long i = 0; i < n * m; ++i) p.a.view()[i] = a_columns[static_cast<std::size_t>(i)];
  p.bounds.resize(2, m1);
  for (long i = 0; i < 2 * m1; ++i) p.bounds.view()[i] = bounds[static_cast<std::size_t>(i)];
  p.upper = vector_of(upper);
  return p;
}

struct solution {
  std::vector<double> x;
  std::vector<long> active;
  std::vector<double> signs;
  std::vector<double> multipliers;
  double value;
};

solution solve(program_data const& p, std::vector<double> x0) {
  auto scope = make_scoped_allocator();
  solver_result result;
  setup_solver_result(result, scope, p.n);
  for (long i = 0; i < p.n; ++i) result.x(i) = x0[static_cast<std::size_t>(i)];
  solver_options options;
  solver(options).solve(result, p.program());
  solution s;
  s.x.assign(result.x.begin(), result.x.end());
  s.active.assign(result.active_constraint_vector.begin(), result.active_constraint_vector.end());
  s.signs.assign(result.active_constraint_sign_vector.begin(), result.active_constraint_sign_vector.end());
  s.multipliers.assign(result.lagrange_multiplier_vector.begin(), result.lagrange_multiplier_vector.end());
  s.value = result.value;
  return s;
}

// The panic text of a solve that must fail.
std::string failure_of(program_data const& p, std::vector<double> x0) {
  bassy::panic_recovery_scope recover;
  ::testing::internal::CaptureStderr();
  try {
    solve(p, std::move(x0));
  } catch (bassy::panic_error const& e) {
    ::testing::internal::GetCapturedStderr();
    return e.what();
  }
  ::testing::internal::GetCapturedStderr();
  return "no failure";
}

TEST(quadratic_program_solver, unconstrained_newton_step) {
  auto p = make_program(2, {-1.0, -2.0}, {2.0, 0.0, 0.0, 2.0}, 0, {}, 0, {}, {});
  auto s = solve(p, {0.0, 0.0});
  EXPECT_NEAR(s.x[0], 0.5, 1e-15);
  EXPECT_NEAR(s.x[1], 1.0, 1e-15);
  EXPECT_NEAR(s.value, -1.25, 1e-15);
  EXPECT_TRUE(s.active.empty());
}

TEST(quadratic_program_solver, one_variable_blocked_at_its_upper_bound) {
  auto p = make_program(1, {-2.0}, {1.0}, 1, {1.0}, 1, {0.0, 1.0}, {});
  auto s = solve(p, {0.0});
  EXPECT_DOUBLE_EQ(s.x[0], 1.0);
  EXPECT_EQ(s.active, std::vector<long>{0});
  EXPECT_EQ(s.signs, std::vector<double>{-1.0});
  ASSERT_EQ(s.multipliers.size(), 1u);
  EXPECT_NEAR(s.multipliers[0], -1.0, 1e-15);
  EXPECT_DOUBLE_EQ(s.value, -1.5);
}

TEST(quadratic_program_solver, degenerate_vertex) {
  // min -x - y subject to x <= 1, y <= 1, x + y <= 2: three constraints meet at (1, 1).
  auto p = make_program(2, {-1.0, -1.0}, {0.0, 0.0, 0.0, 0.0}, 3, {1.0, 0.0, 0.0, 1.0, 1.0, 1.0}, 0, {},
                        {1.0, 1.0, 2.0});
  auto s = solve(p, {0.0, 0.0});
  EXPECT_NEAR(s.x[0], 1.0, 1e-14);
  EXPECT_NEAR(s.x[1], 1.0, 1e-14);
  EXPECT_NEAR(s.value, -2.0, 1e-14);
  ASSERT_EQ(s.active.size(), 2u);
  for (std::size_t i = 0; i < s.active.size(); ++i) EXPECT_GT(s.signs[i] * s.multipliers[i], 0.0);
}

TEST(quadratic_program_solver, negative_curvature_without_constraints_is_unbounded) {
  auto p = make_program(1, {0.0}, {-1.0}, 0, {}, 0, {}, {});
  EXPECT_EQ(failure_of(p, {0.0}), "step is unbounded");
  // A linear model with a slope is unbounded too.
  auto linear = make_program(1, {1.0}, {0.0}, 0, {}, 0, {}, {});
  EXPECT_EQ(failure_of(linear, {0.0}), "step is unbounded");
}

TEST(quadratic_program_solver, start_above_an_upper_bound_fails_the_line_search_assertion) {
  auto p = make_program(1, {-5.0}, {1.0}, 1, {1.0}, 1, {0.0, 1.0}, {});
  std::string text = failure_of(p, {2.0});
  EXPECT_NE(text.find("assertion failure: constraint_value <= b + tolerance"), std::string::npos) << text;
}

TEST(quadratic_program_solver, rounding_at_a_large_upper_bound_is_no_infeasibility) {
  // The start lies one ulp above the bound 1e6.
  double b = 1e6;
  auto p = make_program(1, {-5e6}, {1.0}, 1, {1.0}, 1, {0.0, b}, {});
  auto s = solve(p, {std::nextafter(b, 2 * b)});
  EXPECT_NEAR(s.x[0], b, 1e-9);
  EXPECT_EQ(s.active, std::vector<long>{0});
}

TEST(quadratic_program_solver, flat_bounded_directions_are_solved) {
  // H = 0, g = 0: every feasible point is a minimum.
  auto zero = make_program(2, {0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}, 2, {1.0, 0.0, 0.0, 1.0}, 2,
                           {-1.0, 1.0, -1.0, 1.0}, {});
  auto s = solve(zero, {0.25, -0.5});
  EXPECT_EQ(s.x, (std::vector<double>{0.25, -0.5}));
  EXPECT_EQ(s.value, 0.0);
  // H singular with g in its range: the minimum is the line x + y = 1.
  auto singular = make_program(2, {-1.0, -1.0}, {1.0, 1.0, 1.0, 1.0}, 2, {1.0, 0.0, 0.0, 1.0}, 2,
                               {-1.0, 1.0, -1.0, 1.0}, {});
  auto t = solve(singular, {0.0, 0.0});
  EXPECT_NEAR(t.x[0] + t.x[1], 1.0, 1e-12);
  EXPECT_NEAR(t.value, -0.5, 1e-12);
  // The same without any constraint: the flat direction bounds nothing, yet
  // the model does not decrease along it.
  for (auto [h, g] : {std::pair{std::vector<double>{0.0, 0.0, 0.0, 0.0}, std::vector<double>{0.0, 0.0}},
                      std::pair{std::vector<double>{1.0, 1.0, 1.0, 1.0}, std::vector<double>{-1.0, -1.0}}}) {
    auto free = make_program(2, g, h, 0, {}, 0, {}, {});
    auto u = solve(free, {0.0, 0.0});
    EXPECT_NEAR(u.value, g[0] == 0.0 ? 0.0 : -0.5, 1e-12);
  }
}

TEST(quadratic_program_solver, active_indexes_are_sorted_whatever_the_activation_order) {
  // Constraint 1 (y <= 0.25) blocks the Newton step first, then constraint 0 (x <= 0.5).
  auto p = make_program(2, {-1.0, -1.0}, {1.0, 0.0, 0.0, 1.0}, 2, {1.0, 0.0, 0.0, 1.0}, 0, {}, {0.5, 0.25});
  auto s = solve(p, {0.0, 0.0});
  EXPECT_NEAR(s.x[0], 0.5, 1e-15);
  EXPECT_NEAR(s.x[1], 0.25, 1e-15);
  EXPECT_EQ(s.active, (std::vector<long>{0, 1}));
  EXPECT_EQ(s.signs, (std::vector<double>{-1.0, -1.0}));
  EXPECT_NEAR(s.multipliers[0], -0.5, 1e-15);
  EXPECT_NEAR(s.multipliers[1], -0.75, 1e-15);
}

TEST(quadratic_program_solver, constraint_with_the_wrong_multiplier_is_released) {
  // From the corner (1, 1) of the box, the minimum (1, 0.5) lies on one edge:
  // y's upper bound, active on the way, must be released.
  auto p = make_program(2, {-4.0, -1.0}, {2.0, 0.0, 0.0, 2.0}, 2, {1.0, 0.0, 0.0, 1.0}, 2,
                        {0.0, 1.0, 0.0, 1.0}, {});
  auto s = solve(p, {0.0, 1.0});
  EXPECT_NEAR(s.x[0], 1.0, 1e-14);
  EXPECT_NEAR(s.x[1], 0.5, 1e-14);
  EXPECT_EQ(s.active, std::vector<long>{0});
  EXPECT_NEAR(s.multipliers[0], -2.0, 1e-14);
}

// Random strictly convex programs over a box plus general one-sided rows,
// judged by the KKT conditions.
// The KKT conditions of a convex program at a solution: feasible, and the
// gradient equal to the active normals weighted by multipliers of the right
// signs, to rounding relative to the gradient's size.
// Multipliers may miss their sign by `multiplier_slack` where they are zero
// up to rounding.
void expect_kkt_point(program_data const& p, solution const& s, double tolerance, double multiplier_slack = 0.0) {
  long n = p.n;
  long m = p.a.columns();
  long m1 = p.bounds.columns();
  double scale = 0.0;
  std::vector<double> residual(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) {
    double gi = p.g(i);
    for (long j = 0; j < n; ++j) gi += p.h(i, j) * s.x[static_cast<std::size_t>(j)];
    residual[static_cast<std::size_t>(i)] = gi;
    scale = std::max(scale, std::fabs(gi));
  }
  for (std::size_t k = 0; k < s.active.size(); ++k) {
    if (multiplier_slack == 0.0) EXPECT_GT(s.signs[k] * s.multipliers[k], 0.0);
    else EXPECT_GE(s.signs[k] * s.multipliers[k], -multiplier_slack);
    for (long i = 0; i < n; ++i) residual[static_cast<std::size_t>(i)] -= s.multipliers[k] * p.a(i, s.active[k]);
  }
  for (double v : residual) EXPECT_LE(std::fabs(v), tolerance * std::max(1.0, scale));
  for (long d = 0; d < m; ++d) {
    double v = 0.0;
    for (long i = 0; i < n; ++i) v += p.a(i, d) * s.x[static_cast<std::size_t>(i)];
    double slack = 1e-12 * (1.0 + std::fabs(v));
    if (d < m1) {
      EXPECT_GE(v, p.bounds(0, d) - slack) << d;
      EXPECT_LE(v, p.bounds(1, d) + slack) << d;
    } else {
      EXPECT_LE(v, p.upper(d - m1) + slack) << d;
    }
  }
}

// An elastic program of the QCQP solver's penalty steps with a large
// penalty (slack weights near 7.5e3, a linear term near 1e7): at its
// optimum the projected gradient is zero only to the rounding of Z^T
// times a gradient of that size, about 1e-3, which is no failure. The
// program is convex, so the KKT conditions identify its minimiser.
TEST(quadratic_program_solver, a_program_of_large_entries_is_solved_to_rounding) {
  std::vector<double> g{9559130.5406570826, 0.00055189534368718662, 7497.4940600856007,
                        7497.4940600856007, 7497.4940600856007, 7497.4940600856007};
  std::vector<double> h(36, 0.0);
  h[0] = 943.92806564369243;
  h[1] = h[6] = -7.1893271970770668e-08;
  h[7] = 16712.111302107984;
  // The constraint normals in the p block (rows 0 and 1) and the slack block.
  std::vector<double> row0{1, 0, -1, 0, -6.3221574839770591, -688.29298096084187, -158.89006970831568,
                           -201.59919800845219, -226.19449209061759, 688.29298096084187, 158.89006970831568,
                           201.59919800845219, 226.19449209061759};
  std::vector<double> row1{0, 1, 0, -1, -7.315202780570098e-09, -4.0791827055402294e-08, -8.7890390222819438e-09,
                           -9.440024454050648e-09, -1.4589750472345547e-08, 4.0791827055402294e-08,
                           8.7890390222819438e-09, 9.440024454050648e-09, 1.4589750472345547e-08};
  long n = 6, m = 13;
  std::vector<double> columns(static_cast<std::size_t>(n * m), 0.0);
  for (long d = 0; d < m; ++d) {
    columns[static_cast<std::size_t>(d * n)] = row0[static_cast<std::size_t>(d)];
    columns[static_cast<std::size_t>(d * n + 1)] = row1[static_cast<std::size_t>(d)];
  }
  for (long v = 0; v < 4; ++v) {
    columns[static_cast<std::size_t>((5 + v) * n + 2 + v)] = -1.0;
    columns[static_cast<std::size_t>((9 + v) * n + 2 + v)] = -1.0;
  }
  double box = 0.3947912177943626, outer = 0.44862638385723014;
  std::vector<double> c{-70650.656895196211, -15208.053819756668, -16349.772763370547, -25245.761847004269};
  std::vector<double> upper{12689.107337418433, -c[0], -c[1], -c[2], -c[3], c[0], c[1], c[2], c[3]};
  auto p = make_program(n, g, h, m, columns, 4, {-box, box, -box, box, -outer, outer, -outer, outer}, upper);
  auto s = solve(p, {0.0, 0.0, -c[0], -c[1], -c[2], -c[3]});

  expect_kkt_point(p, s, 1e-9);
  // The normal step takes the whole box along p_0.
  EXPECT_DOUBLE_EQ(s.x[0], -box);
}

// An elastic program of the QCQP solver (convex: its Hessian is positive
// semidefinite) met at a degenerate vertex: seven one-sided bounds lie
// within rounding of x at the start, which is already the minimiser (the
// gradient is a non-negative combination of the outward normals of bounds
// 11, 12, 13 and 18, all of weight 770.854..., by scipy's nnls to 4e-13).
// One bound at a slack of 4e-17 blocks every descent direction after a step
// too short to lower the computed value; it must still become active, so
// that the active set shows the start to be optimal. Seen in a sparse
// classification fit (45 samples, seed 26 of the e2e data, a row per class).
TEST(quadratic_program_solver, a_degenerate_vertex_of_an_elastic_program) {
  auto p = make_program(8, {1939.3194131758009, 113.37886516602785, -770.85422570448145, -770.85422570448145, 770.85422570448145, 770.85422570448145, 770.85422570448145, 770.85422570448145}, {13.350228127384554, 10.473413247922219, 0, 0, 0, 0, 0, 0, 10.473413247922219, 1326.5869947746339, 0, 0, 0, 0, 0, 0, 0, 0, 13.266705177247708, 0, 0, 0, 0, 0, 0, 0, 0, 13.266705177247708, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 19, {1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,-0.0,-1.0,-0.0,-0.0,0.0,0.0,0.0,0.0,9.144252106045368,-0.3489547311237102,-0.0,-0.0,0.0,0.0,0.0,0.0,8.81406379662274,-0.41810549646510453,-0.0,-0.0,0.0,0.0,0.0,0.0,-4.330990003675692,0.07872025864500509,-0.0,-0.0,0.0,0.0,0.0,0.0,-4.423886112668389,0.06836185024842573,-0.0,-0.0,0.0,0.0,0.0,0.0,-1.2114547684423609,-0.06836185024842573,-1.0,-0.0,0.0,0.0,0.0,0.0,-1.3043508774350583,-0.07872025864500509,-0.0,-1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,-1.0,0.0,0.0,0.0,-1.2114547684423609,-0.06836185024842573,1.0,0.0,0.0,-1.0,0.0,0.0,-1.3043508774350583,-0.07872025864500509,0.0,1.0,0.0,0.0,-1.0,0.0,-1.0,-0.0,-0.0,-0.0,-1.0,0.0,0.0,0.0,1.2114547684423609,0.06836185024842573,-1.0,-0.0,0.0,-1.0,0.0,0.0,1.3043508774350583,0.07872025864500509,-0.0,-1.0,0.0,0.0,-1.0,0.0,1.0,0.0,0.0,0.0,0.0,0.0,0.0,-1.0,-1.0,-0.0,-0.0,-0.0,0.0,0.0,0.0,-1.0}, 5, {-0.38904038860442147,0.38904038860442147,-0.38904038860442147,0.38904038860442147,-0.38904038860442147,0.38904038860442147,-0.38904038860442147,0.38904038860442147,-0.4464234700842048,0.43775923128948024}, {1.5724584083255833, 2.5689828008404003, 3.6316301063918615, 3.7438544979220718, 0.45155771573537806, 0.67600649879579922, -0.88418270137368515, 1.1102230246251565e-16, 5.5511151231257827e-17, 0.88418270137368515, -1.1102230246251565e-16, -5.5511151231257827e-17, -1.1102230246251565e-16, 1.1102230246251565e-16});
  auto s = solve(p, {-8.9870816356416246e-17, 3.6062102189728687e-20, 2.1503387157570214e-18, -4.1199604096499091e-30, 0.88418270137368504, -3.0814879110195774e-33, 6.1709088121022908e-17, 2.1151486106099426e-17});
  expect_kkt_point(p, s, 1e-9);
  // q at the start, by numpy.
  EXPECT_NEAR(s.value, 681.5759716487086, 1e-9);
  for (long d : {11L, 12L, 13L, 18L}) EXPECT_NE(std::find(s.active.begin(), s.active.end(), d), s.active.end()) << d;
}

TEST(quadratic_program_solver, random_convex_programs_satisfy_the_kkt_conditions) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal;
  for (int trial = 0; trial < 40; ++trial) {
    long n = 2 + trial % 5;
    long general = 1 + trial % 3;
    long m = n + general;
    program_data p;
    p.n = n;
    p.g.resize(n);
    p.h.resize(n, n);
    n_array<double, 2> r({n, n});
    for (long i = 0; i < n * n; ++i) r.view()[i] = normal(rng);
    for (long j = 0; j < n; ++j)
      for (long i = j; i < n; ++i) {
        double s = 0.0;
        for (long k = 0; k < n; ++k) s += r(i, k) * r(j, k);
        p.h(i, j) = s + (i == j ? 0.1 : 0.0);
      }
    for (long i = 0; i < n; ++i) p.g(i) = 3.0 * normal(rng);
    p.a.resize(n, m);
    p.bounds.resize(2, n);
    for (long d = 0; d < n; ++d) {
      for (long i = 0; i < n; ++i) p.a(i, d) = i == d ? 1.0 : 0.0;
      p.bounds(0, d) = -1.0;
      p.bounds(1, d) = 1.0;
    }
    p.upper.resize(general);
    for (long d = n; d < m; ++d) {
      for (long i = 0; i < n; ++i) p.a(i, d) = normal(rng);
      p.upper(d - n) = 0.5;
    }
    auto s = solve(p, std::vector<double>(static_cast<std::size_t>(n), 0.0));
    // Feasible; gradient = sum of lambda a_d over the active set, sign * lambda > 0.
    std::vector<double> residual(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
      double gi = p.g(i);
      for (long j = 0; j < n; ++j) gi += p.h(i, j) * s.x[static_cast<std::size_t>(j)];
      residual[static_cast<std::size_t>(i)] = gi;
    }
    for (std::size_t k = 0; k < s.active.size(); ++k) {
      EXPECT_GT(s.signs[k] * s.multipliers[k], 0.0);
      for (long i = 0; i < n; ++i) residual[static_cast<std::size_t>(i)] -= s.multipliers[k] * p.a(i, s.active[k]);
      if (k > 0) {
        EXPECT_LT(s.active[k - 1], s.active[k]);
      }
    }
    for (double v : residual) EXPECT_NEAR(v, 0.0, 1e-9) << "trial " << trial;
    for (long d = 0; d < m; ++d) {
      double v = 0.0;
      for (long i = 0; i < n; ++i) v += p.a(i, d) * s.x[static_cast<std::size_t>(i)];
      if (d < n) {
        EXPECT_GE(v, -1.0 - 1e-12);
        EXPECT_LE(v, 1.0 + 1e-12);
      } else {
        EXPECT_LE(v, 0.5 + 1e-12);
      }
    }
  }
}


// A zero-curvature direction with a linear term along it is no Newton
// direction: the rank-one program below has its minimum on the box, at
// (1.5, -0.022) with value -1.7237 (by the exact search below), not at the
// interior point where the pseudo-inverse step would stop.
TEST(quadratic_program_solver, a_flat_direction_with_a_slope_runs_to_the_box) {
  auto p = make_program(2, {-1.6478311129875691, 2.681914953877005},
                        {0.665873469132231, -1.7218283192603892, -1.7218283192603892, 4.452336515029884}, 2,
                        {1.0, 0.0, 0.0, 1.0}, 2, {-1.5, 1.5, -1.5, 1.5}, {});
  auto s = solve(p, {0.0, 0.0});
  expect_kkt_point(p, s, 1e-12);
  EXPECT_NEAR(s.x[0], 1.5, 1e-12);
  EXPECT_NEAR(s.value, -1.7237, 1e-4);
}

// Curvature small against the Hessian's largest entry is still curvature:
// min 0.5 x0^2 + 0.5e-14 x1^2 - x1 has its minimum at (0, 1e14).
TEST(quadratic_program_solver, small_curvature_is_no_flat_direction) {
  bassy::panic_recovery_scope recover;
  auto free = make_program(2, {0.0, -1.0}, {1.0, 0.0, 0.0, 1e-14}, 0, {}, 0, {}, {});
  auto s = solve(free, {0.0, 0.0});
  EXPECT_NEAR(s.x[0], 0.0, 1e-12);
  EXPECT_NEAR(s.x[1], 1e14, 1e2);
  EXPECT_NEAR(s.value, -0.5e14, 1e2);
  EXPECT_TRUE(s.active.empty());
  auto boxed = make_program(2, {0.0, -1.0}, {1.0, 0.0, 0.0, 1e-14}, 2, {1.0, 0.0, 0.0, 1.0}, 2,
                            {-1e15, 1e15, -1e15, 1e15}, {});
  auto t = solve(boxed, {0.0, 0.0});
  EXPECT_NEAR(t.x[1], 1e14, 1e2);
  EXPECT_TRUE(t.active.empty());
}

// The exact minimum of a convex program by enumeration: for every choice of
// active bounds (each constraint inactive, at its lower or at its upper
// bound) with linearly independent normals, the minimiser of q on that face
// solves the KKT system [H A_S; A_S^T 0] [x; -mu] = [-g; b_S]; the smallest
// value among the feasible solutions is the minimum (an extreme point of the
// set of minimisers has such a face with a nonsingular system). Solved in
// long double by Gaussian elimination with partial pivoting.
struct exact_minimum {
  double value = std::numeric_limits<double>::infinity();
  std::vector<double> x;
};

bool solve_dense(std::vector<long double>& m, std::vector<long double>& rhs, long size) {
  long double largest = 0.0L;
  for (long double v : m) largest = std::max(largest, std::fabs(v));
  for (long c = 0; c < size; ++c) {
    long pivot = c;
    for (long r = c + 1; r < size; ++r)
      if (std::fabs(m[r + c * size]) > std::fabs(m[pivot + c * size])) pivot = r;
    if (!(std::fabs(m[pivot + c * size]) > 1e-13L * largest)) return false;
    for (long j = 0; j < size; ++j) std::swap(m[c + j * size], m[pivot + j * size]);
    std::swap(rhs[c], rhs[pivot]);
    for (long r = c + 1; r < size; ++r) {
      long double f = m[r + c * size] / m[c + c * size];
      for (long j = c; j < size; ++j) m[r + j * size] -= f * m[c + j * size];
      rhs[r] -= f * rhs[c];
    }
  }
  for (long c = size - 1; c >= 0; --c) {
    long double v = rhs[c];
    for (long j = c + 1; j < size; ++j) v -= m[c + j * size] * rhs[j];
    rhs[c] = v / m[c + c * size];
  }
  return true;
}

double value_at(program_data const& p, std::vector<double> const& x) {
  long double v = 0.0L;
  for (long i = 0; i < p.n; ++i) {
    v += static_cast<long double>(p.g(i)) * x[i];
    for (long j = 0; j < p.n; ++j) v += 0.5L * p.h(std::max(i, j), std::min(i, j)) * x[i] * x[j];
  }
  return static_cast<double>(v);
}

bool is_feasible(program_data const& p, std::vector<double> const& x, double slack) {
  long m1 = p.bounds.columns();
  for (long d = 0; d < p.a.columns(); ++d) {
    double v = 0.0;
    for (long i = 0; i < p.n; ++i) v += p.a(i, d) * x[i];
    if (d < m1 ? (v < p.bounds(0, d) - slack || v > p.bounds(1, d) + slack) : v > p.upper(d - m1) + slack)
      return false;
  }
  return true;
}

exact_minimum search_active_sets(program_data const& p) {
  long n = p.n, m = p.a.columns(), m1 = p.bounds.columns();
  exact_minimum best;
  // choice[d]: 0 inactive, 1 at the lower bound, 2 at the upper bound.
  std::vector<int> choice(static_cast<std::size_t>(m), 0);
  for (;;) {
    std::vector<long> active;
    std::vector<double> level;
    for (long d = 0; d < m; ++d)
      if (choice[d] != 0) {
        active.push_back(d);
        level.push_back(d < m1 ? p.bounds(choice[d] == 1 ? 0 : 1, d) : p.upper(d - m1));
      }
    long k = static_cast<long>(active.size());
    if (k <= n) {
      long size = n + k;
      std::vector<long double> kkt(static_cast<std::size_t>(size * size), 0.0L), rhs(static_cast<std::size_t>(size));
      for (long i = 0; i < n; ++i) {
        for (long j = 0; j < n; ++j) kkt[i + j * size] = p.h(std::max(i, j), std::min(i, j));
        rhs[i] = -p.g(i);
      }
      for (long c = 0; c < k; ++c) {
        for (long i = 0; i < n; ++i) kkt[i + (n + c) * size] = kkt[(n + c) + i * size] = p.a(i, active[c]);
        rhs[n + c] = level[c];
      }
      if (solve_dense(kkt, rhs, size)) {
        std::vector<double> x(rhs.begin(), rhs.begin() + n);
        if (is_feasible(p, x, 1e-9)) {
          double v = value_at(p, x);
          if (v < best.value) best = {v, x};
        }
      }
    }
    long d = 0;
    while (d < m && ++choice[d] > (d < m1 ? 2 : 1)) choice[d++] = 0;
    if (d == m) break;
  }
  return best;
}

// Convex programs that are singular (H = R R^T of rank 0 to n) or
// ill-conditioned (columns of R scaled over up to twelve decades), over a
// box with random bounds around 0 and general one-sided rows: the solver's
// point is feasible and its value the exact minimum.
TEST(quadratic_program_solver, singular_and_ill_conditioned_programs_reach_the_exact_minimum) {
  std::mt19937_64 rng(25);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int trial = 0; trial < 1200; ++trial) {
    long n = 2 + trial % 3;
    long rank = static_cast<long>(rng() % static_cast<unsigned long>(n + 1));
    bool ill_conditioned = trial % 2 == 1;
    long general = trial % 3;
    long m = n + general;
    program_data p;
    p.n = n;
    p.g.resize(n);
    p.h.resize(n, n);
    std::vector<double> r(static_cast<std::size_t>(n * rank));
    for (long c = 0; c < rank; ++c) {
      double scale = ill_conditioned ? std::pow(10.0, -12.0 * uniform(rng)) : 1.0;
      for (long i = 0; i < n; ++i) r[i + c * n] = scale * normal(rng);
    }
    for (long j = 0; j < n; ++j)
      for (long i = j; i < n; ++i) {
        double s = 0.0;
        for (long c = 0; c < rank; ++c) s += r[i + c * n] * r[j + c * n];
        p.h(i, j) = s;
      }
    for (long i = 0; i < n; ++i) p.g(i) = 2.0 * normal(rng);
    p.a.resize(n, m);
    p.bounds.resize(2, n);
    for (long d = 0; d < n; ++d) {
      for (long i = 0; i < n; ++i) p.a(i, d) = i == d ? 1.0 : 0.0;
      p.bounds(0, d) = -0.1 - 2.0 * uniform(rng);
      p.bounds(1, d) = 0.1 + 2.0 * uniform(rng);
    }
    p.upper.resize(general);
    for (long d = n; d < m; ++d) {
      for (long i = 0; i < n; ++i) p.a(i, d) = normal(rng);
      p.upper(d - n) = 0.1 + uniform(rng);
    }
    auto exact = search_active_sets(p);
    ASSERT_TRUE(std::isfinite(exact.value)) << "trial " << trial;
    solution s;
    {
      bassy::panic_recovery_scope recover;
      ::testing::internal::CaptureStderr();
      try {
        s = solve(p, std::vector<double>(static_cast<std::size_t>(n), 0.0));
      } catch (bassy::panic_error const& e) {
        ::testing::internal::GetCapturedStderr();
        ADD_FAILURE() << "trial " << trial << ": " << e.what();
        continue;
      }
      ::testing::internal::GetCapturedStderr();
    }
    EXPECT_TRUE(is_feasible(p, s.x, 1e-12)) << "trial " << trial;
    double scale = 1.0 + std::fabs(exact.value);
    EXPECT_NEAR(value_at(p, s.x), exact.value, 1e-9 * scale) << "trial " << trial << " rank " << rank;
    EXPECT_NEAR(s.value, value_at(p, s.x), 1e-12 * scale) << "trial " << trial;
  }
}

// The penalty-step program of a sparse regression (500 samples, 50
// features): linear terms of 4e7 and 6e5 and a degenerate vertex where
// several active multipliers are zero up to the gradient's rounding (1e-10
// against 4e-7). Releasing them in turn cycled until the iteration limit.
TEST(quadratic_program_solver, rounding_level_multipliers_at_a_degenerate_vertex_do_not_cycle) {
  auto p = make_program(10, {42065192.453141682,-0.058244137529880072,-632831.80401490454,-632831.80401490454,-632831.80401490454,-632831.80401490454,632831.80401490454,632831.80401490454,632831.80401490454,632831.80401490454}, {0.053635484150631574,-0.010758934605735421,0,0,0,0,0,0,0,0,-0.010758934605735421,0.0042783802363041646,0,0,0,0,0,0,0,0,0,0,0.00055878774636973114,0,0,0,0,0,0,0,0,0,0,0.00055878774636973114,0,0,0,0,0,0,0,0,0,0,0.00055878774636973114,0,0,0,0,0,0,0,0,0,0,0.00055878774636973114,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0}, 28, {1,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,-1,-0,-0,-0,-0,-0,0,0,0,0,-0,-1,-0,-0,-0,-0,0,0,0,0,3.7924918411037353e-06,6.2837278402732163e-08,-0,-0,-0,-0,0,0,0,0,3.7924918506356592e-06,1.095418141084797e-07,-0,-0,-0,-0,0,0,0,0,3.7924917469431013e-06,1.1720276083518927e-07,-0,-0,-0,-0,0,0,0,0,3.7924917729569125e-06,9.2318549483212179e-08,-0,-0,-0,-0,0,0,0,0,3.7924918078575617e-06,4.8318376938182702e-08,-0,-0,-0,-0,0,0,0,0,3.7924918146981566e-06,3.5943554129144722e-08,-0,-0,-0,-0,0,0,0,0,3.7924918701284352e-06,1.0795603710677855e-07,-0,-0,-0,-0,0,0,0,0,-66.471356934721612,-6.1438352593143825e-08,-0,-0,-0,-0,0,0,0,0,-3.7924917759394494e-06,3.0642656158116861e-09,-1,-0,-0,-0,0,0,0,0,-3.7924919126582788e-06,2.3558169292887234e-08,-0,-1,-0,-0,0,0,0,0,-3.7924918677239857e-06,3.9765234556013281e-09,-0,-0,-1,-0,0,0,0,0,-66.471351449527617,6.1438352593143825e-08,-0,-0,-0,-1,0,0,0,0,-3.7924917759394494e-06,3.0642656158116861e-09,1,0,0,0,-1,0,0,0,-3.7924919126582788e-06,2.3558169292887234e-08,0,1,0,0,0,-1,0,0,-3.7924918677239857e-06,3.9765234556013281e-09,0,0,1,0,0,0,-1,0,-66.471351449527617,6.1438352593143825e-08,0,0,0,1,0,0,0,-1,3.7924917759394494e-06,-3.0642656158116861e-09,-1,-0,-0,-0,-1,0,0,0,3.7924919126582788e-06,-2.3558169292887234e-08,-0,-1,-0,-0,0,-1,0,0,3.7924918677239857e-06,-3.9765234556013281e-09,-0,-0,-1,-0,0,0,-1,0,66.471351449527617,-6.1438352593143825e-08,-0,-0,-0,-1,0,0,0,-1}, 8, {-244.18083763442743,244.18083763442743,-244.18083763442743,244.18083763442743,-244.18083763442743,244.18083763442743,-244.18083763442743,244.18083763442743,-244.18083763442743,244.18083763442743,-244.18083763442743,244.18083763442743,-195.00000499447125,195.00000530544375,-42.386981628440367,347.61302867147464}, {9.4456519510940456e-05,0.00016466242379540219,0.00017617830137928568,0.00013877254602088078,7.2631817579629624e-05,5.4030077960541034e-05,0.00016227869751482966,2209.2204640674408,9.2123578973584162e-06,7.0824927640255949e-05,1.1954963903638503e-05,7.3412375819958075e-14,4.7401368479554109e-15,5.9117323329881474e-14,1.5947107125353274e-14,1.282723505677399e-13,-4.7401368479554109e-15,-5.9117323329881474e-14,-1.5947107125353274e-14,-1.282723505677399e-13});
  bassy::panic_recovery_scope recover;
  auto s = solve(p, {0,0,0,0,0,0,4.7401368479554109e-15,5.9117323329881474e-14,1.5947107125353274e-14,1.282723505677399e-13});
  double rounding = 4.0 * 10 * std::numeric_limits<double>::epsilon() * 42065192.453141682;
  expect_kkt_point(p, s, 1e-9, rounding);
}


// A multiplier estimate with a value of -1.55e14: the descent left after the
// first bound becomes active, about 0.015, is below the rounding of q
// (0.03), so no candidate lowered the computed value while the projected
// gradient, 0.49, was far from zero. By the change of q the Newton step is
// taken; the minimiser, by an exact search over the 32 active sets, has
// only the first bound active.
TEST(quadratic_program_solver, descent_below_the_rounding_of_a_large_value_is_taken) {
  auto p = make_program(5, {-817.593738295419, -341604.2754133729, -341592.0744860476, -341596.1592972906, -1181332519.6296098}, {1.0, 0.00013616531043322312, -4.982934992650741e-06, 0.00013303923094855655, -0.0005485755291924164, 0.00013616531043322312, 1.0000198989477085, 1.9876670581756472e-05, 1.9896469318061163e-05, 0.2988099249653954, -4.982934992650741e-06, 1.9876670581756472e-05, 1.0000198743167525, 1.9874633747785492e-05, 0.29876404503594683, 0.00013303923094855655, 1.9896469318061163e-05, 1.9874633747785492e-05, 1.0000198940009122, 0.2987790734244455, -0.0005485755291924164, 0.2988099249653954, 0.29876404503594683, 0.2987790734244455, 4492.226823321715}, 5, {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0}, 0, {}, {0.0, 0.0, 0.0, 0.0, 0.0});
  bassy::panic_recovery_scope recover;
  auto s = solve(p, {0.0, 263025.3212268367, 263025.3212279135, 263025.3212275594, 262920.1068922414});
  expect_kkt_point(p, s, 1e-9);
  EXPECT_EQ(s.active, std::vector<long>{0});
  auto exact = search_active_sets(p);
  EXPECT_NEAR(value_at(p, s.x), exact.value, 1e-12 * std::fabs(exact.value));
}

// Elastic programs of the QCQP solver's penalty steps in sparse
// classification fits (breast cancer; 60 x 3 binary, seed 6; three classes,
// seed 4): slacks of up to 3.7e3 without curvature beside Hessian entries of
// 1e12. Measured by the largest Hessian entry times |x|, the rounding of the
// gradient made the slope 3.8e3 along a slack count as none, and the solve
// stopped with "failed to terminate" or cycled to the iteration limit.
TEST(quadratic_program_solver, slopes_along_large_slacks_without_curvature_are_no_rounding) {
  struct program_case {
    char const* name;
    program_data program;
    std::vector<double> start;
  };
  std::vector<program_case> cases;
  cases.push_back({"breast cancer", make_program(4, {26331.077515169931,101962137.38418344,3825.628826561041,3825.628826561041}, {11836235196.696053,46068.409841222303,0,0,46068.409841222303,1183623519669.4221,0,0,0,0,0,0,0,0,0,0}, 13, {1,0,0,0,0,1,0,0,-1,-0,0,0,-0,-1,0,0,6.8608649502481933,-26652.386319869649,0,0,12.458437413969008,1.2384904055157199e-06,0,0,-11.046543178434483,4.7202169313318837e-07,0,0,-11.159156697149598,4.9845763213159209e-07,0,0,-0.11261351871528102,-4.7202169313318837e-07,0,0,-6.8828103062053385,-26652.386315728076,-1,0,1.6608936448392342e-13,4.9845763213159209e-07,0,-1,6.8828103062053385,26652.386315728076,-1,0,-1.6608936448392342e-13,-4.9845763213159209e-07,0,-1}, 4, {-0.0022747675777729701,0.0022747675777729701,-0.0022747675777729701,0.0022747675777729701,-0.011373837888864851,0.011373837888864851,-0.011373837888864851,0.011373837888864851}, {3721.9510293886669,1.5620609815690958,15.52496857655785,15.565863467660492,0.040894867908490999,3717.3961305340908,2.3183009238696435e-08,-3717.3961305340908,-2.3183009238696435e-08}), {0,0,3717.3961305340908,2.3183009238696435e-08}});
  cases.push_back({"binary seed 6", make_program(4, {1.802144741585743,1117926.4071327706,0.5,0.5}, {6931.7190697605038,0.64851897365079125,0,0,0.64851897365079125,693171.90691415046,0,0,0,0,0,0,0,0,0,0}, 11, {1,0,0,0,0,1,0,0,-1,-0,0,0,-0,-1,0,0,3.6043474953345123,-2235852.8145438982,0,0,5.1833390982284113,-0.00018694782689992369,0,0,-1.3025891385245925,2.3699807055672913e-05,0,0,-3.6042894831851093,-2235852.8142892411,-1,0,1.3623435712872833e-11,2.3699807055672913e-05,0,-1,3.6042894831851093,2235852.8142892411,-1,0,-1.3623435712872833e-11,-2.3699807055672913e-05,0,-1}, 4, {-0.0716424026200458,0.0716424026200458,-0.0716424026200458,0.0716424026200458,-0.081411821159142944,0.081411821159142944,-0.081411821159142944,0.081411821159142944}, {14.291819598908639,5.1684508373856,0.21209230800305501,4.3223900476124877,2.3275058057089253e-11,-4.3223900476124877,-2.3275058057089253e-11}), {0,0,4.3223900476124877,2.3275058057089253e-11}});
  cases.push_back({"three classes seed 4", make_program(4, {-10245.255251241801,3.5088217898796109e-10,0.5,0.5}, {382.83655825824229,6.0710745231429534e-12,0,0,6.0710745231429534e-12,38283.655825824237,0,0,0,0,0,0,0,0,0,0}, 9, {1,0,0,0,0,1,0,0,-1,-0,0,0,-0,-1,0,0,-1709.1991759181658,-3.6713586742932107e-10,0,0,9988.8157357946875,-1.1988690436252869e-10,-1,0,10501.694766688914,-5.8187745361339352e-10,0,-1,-9988.8157357946875,1.1988690436252869e-10,-1,0,-10501.694766688914,5.8187745361339352e-10,0,-1}, 4, {-0.072940869530121008,0.072940869530121008,-0.072940869530121008,0.072940869530121008,-0.364704347650605,0.364704347650605,-0.364704347650605,0.364704347650605}, {11233841.745174443,3668214.2001396008,17804431.310690116,-3668214.2001396008,-17804431.310690116}), {0,0,3668214.2001396008,17804431.310690116}});
  bassy::panic_recovery_scope recover;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = solve(c.program, c.start);
    expect_kkt_point(c.program, s, 1e-9);
  }
}

// A penalty-step program of a three-class fit (seed 8) whose degenerate
// vertex has active multipliers of 1.5e-10 beside a gradient of 2e3, rounding
// amplified by nearly dependent normals: their releases cycled.
TEST(quadratic_program_solver, amplified_rounding_level_multipliers_do_not_cycle) {
  auto p = make_program(10, {1986.630268083878,-8.0263796532474907e-05,-1222.6571708223596,-1222.6571708223596,-1222.6571708223596,1222.6571708223596,1222.6571708223596,1222.6571708223596,1222.6571708223596,1222.6571708223596}, {0.26282628897889049,0.0051343407489727252,0,0,0,0,0,0,0,0,0.0051343407489727252,0.0027305894659993119,0,0,0,0,0,0,0,0,0,0,0.0026292760242068304,0,0,0,0,0,0,0,0,0,0,0.0026292760242068304,0,0,0,0,0,0,0,0,0,0,0.0026292760242068304,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0}, 25, {1,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,-1,-0,-0,-0,-0,0,0,0,0,0,1.7475288013613099e-05,8.7757308828884805e-08,-0,-0,-0,0,0,0,0,0,1.7475274062496755e-05,9.2269198424962803e-08,-0,-0,-0,0,0,0,0,0,1.7475540876806008e-05,6.5034334906183209e-08,-0,-0,-0,0,0,0,0,0,1.747551755806603e-05,6.1582658708390019e-08,-0,-0,-0,0,0,0,0,0,1.747498132362501e-05,5.0539816520454308e-10,-0,-0,-0,0,0,0,0,0,-1.6248029460004789,-5.849394967022114e-09,-0,-0,-0,0,0,0,0,0,-1.7475057021799783e-05,6.3848844417234766e-09,-1,-0,-0,0,0,0,0,0,-1.7475005527445544e-05,5.341273796284472e-08,-0,-1,-0,0,0,0,0,0,-1.6248115854120433,5.849394967022114e-09,-0,-0,-1,0,0,0,0,0,0,1,0,0,0,-1,0,0,0,0,-1.7475057021799783e-05,6.3848844417234766e-09,1,0,0,0,-1,0,0,0,-1.7475005527445544e-05,5.341273796284472e-08,0,1,0,0,0,-1,0,0,-1.6248115854120433,5.849394967022114e-09,0,0,1,0,0,0,-1,0,-0,-1,-0,-0,-0,-1,0,0,0,0,1.7475057021799783e-05,-6.3848844417234766e-09,-1,-0,-0,0,-1,0,0,0,1.7475005527445544e-05,-5.341273796284472e-08,-0,-1,-0,0,0,-1,0,0,1.6248115854120433,-5.849394967022114e-09,-0,-0,-1,0,0,0,-1,0,0,1,0,0,0,0,0,0,0,-1,-0,-1,-0,-0,-0,0,0,0,0,-1}, 6, {-36.223574809772828,36.223574809772828,-36.223574809772828,36.223574809772828,-36.223574809772828,36.223574809772828,-36.223574809772828,36.223574809772828,-36.223574809772828,36.223574809772828,-41.163151892110733,41.163154493736599}, {4.8867137817897202e-05,5.1378266203751156e-05,3.6216046920067373e-05,3.429538217201594e-05,2.8084413193184712e-07,1.3199992328196781,7.0052914034112031e-06,5.8622458464460022e-05,9.2526260743443644e-08,1.7763568394002505e-15,1.0109489885538435e-07,8.4558901882495882e-07,9.2526244575544663e-08,-1.7763568394002505e-15,-1.0109489885538435e-07,-8.4558901882495882e-07,-9.2526244575544663e-08,82.326306385847332,-82.326306385847332});
  bassy::panic_recovery_scope recover;
  auto s = solve(p, {0,0,0,0,0,1.7763568394002505e-15,1.0109489885538435e-07,8.4558901882495882e-07,9.2526244575544663e-08,82.326306385847332});
  double rounding = 1e4 * 10 * std::numeric_limits<double>::epsilon() * 1986.630268083878;
  expect_kkt_point(p, s, 1e-9, rounding);
}


TEST(quadratic_program_solver, a_vertex_of_normals_of_very_different_lengths) {
  // A tangential step program of the sparse fit of a wide regression (an
  // indefinite model Hessian, the trust-region box, three linearized
  // constraints): the minimiser is the vertex of constraints 2 and 3, whose
  // normals are nearly opposite and of lengths 2.8e7 and 1.9e-6. With the
  // normals as they are, the multiplier solve counts the short one as
  // dependent on the long one, so the zero step that would activate it is
  // not viable, and the solve ended in "failed to terminate" there. The
  // minimum over the vertices of the feasible polygon, by numpy, is
  // -21716.040585234223 at (-1.34294393e-04, -1.34016781e-05).
  auto p = make_program(
      2, {722552218.7016176, -7147791764.4993591},
      {276828059540935.66, -2783655797355283, -2783655797355283, 27762841939508012}, 5,
      {1, 0, 0, 1, -2815697.4349070163, 28215300.390412312, 1.8744135766019621e-07, -1.8981876874025539e-06,
       2.2928787545112872e-07, 1.8981876874025539e-06},
      2, {-0.0019834526855484732, 0.0019834526855484732, -0.0019834526855484732, 0.0019834526855484732},
      {7.0738062733291529e-06, 2.6657684194725866e-13, 2.8803785748285316e-14});
  auto s = solve(p, {0.0, 0.0});
  EXPECT_NEAR(s.value, -21716.040585234223, 1e-9 * 21716.040585234223);
  EXPECT_NEAR(s.x[0], -1.34294393e-04, 1e-12);
  EXPECT_NEAR(s.x[1], -1.34016781e-05, 1e-12);
  EXPECT_EQ(s.active, (std::vector<long>{2, 3}));
  EXPECT_EQ(s.signs, (std::vector<double>{-1.0, -1.0}));
}

TEST(quadratic_program_solver, an_iterate_beyond_a_bound_by_rounding_is_no_infeasibility) {
  // An iterate that a blocked step put on a bound at 0 and later steps moved
  // along it can lie beyond it by rounding of the steps (3.4e-16 was seen in
  // a penalty step program of the sparse fit). Here the start is 1.5 ulp of
  // 1 beyond the upper bound 0 of -x_0; the step towards the unconstrained
  // minimum (-1, 2) is blocked at once and the minimum over x_0 >= 0 is
  // (0, 2) with value -2 and multiplier -1 on the bound.
  auto p = make_program(2, {1.0, -2.0}, {1.0, 0.0, 0.0, 1.0}, 1, {-1.0, 0.0}, 1, {-1.0, 0.0}, {});
  auto s = solve(p, {-3.4e-16, 0.0});
  EXPECT_NEAR(s.x[0], 0.0, 1e-15);
  EXPECT_NEAR(s.x[1], 2.0, 1e-15);
  EXPECT_NEAR(s.value, -2.0, 1e-15);
  EXPECT_EQ(s.active, (std::vector<long>{0}));
  EXPECT_EQ(s.signs, (std::vector<double>{-1.0}));
  ASSERT_EQ(s.multipliers.size(), 1u);
  EXPECT_NEAR(s.multipliers[0], -1.0, 1e-15);
}

TEST(quadratic_program_solver, an_equality_written_as_two_opposite_bounds_is_followed) {
  // A tangential step program of the sparse fit of a breast-cancer training
  // fold: the normals of constraints 2 and 3 are antiparallel to 4.4e-15
  // rad, so together they hold x on the line a_2.x = 0. With constraint 2
  // active, the descent along that line met constraint 3 at a slope of
  // 1.2e-11, which blocked it at length 0 and made it active beside its
  // twin: no candidate improved and the solve ended in "failed to
  // terminate". The minimum over the vertices of the feasible set and the
  // minimisers on each bound, by numpy, is -0.9587542512282126 at
  // (-0.018619683246484067, -0.0003952217624426865), on the line and on
  // bound 4.
  auto p = make_program(2, {54.390072583311436, -84.358699353084589},
                        {112.62705198582478, -343.7390732440017, -343.7390732440017, 46572.758509460487}, 6,
                        {1, 0, 0, 1, -0.0059765244914285641, 0.2815659549146633, 60.416585359880237,
                         -2846.3454929263185, -1.052423288585141, 0.53145572753142323, 7.9707084321527768,
                         35.508714931522547},
                        2, {-0.10373349853439506, 0.10373349853439506, -0.10373349853439506, 0.10373349853439506},
                        {0.0, 0.0, 0.019385745405383188, 0.0});
  auto s = solve(p, {0.0, 0.0});
  EXPECT_NEAR(s.value, -0.9587542512282126, 1e-12);
  EXPECT_NEAR(s.x[0], -0.018619683246484067, 1e-12);
  EXPECT_NEAR(s.x[1], -0.0003952217624426865, 1e-12);
  EXPECT_NE(std::find(s.active.begin(), s.active.end(), 4L), s.active.end());
}

TEST(quadratic_program_solver, an_optimal_step_from_a_far_start_is_refined) {
  // A multiplier program of the constrained optimizer (three multipliers of
  // two-dimensional normals, so H = M^T M is singular) started at the
  // least-squares multipliers, (3e8, 0, 2e10). The Newton step on the face
  // x_1 = 0 lands near the minimiser (4.45, 0, 299.3) only as nearly as the
  // rounding of the start allows, with a projected gradient of 1.2e-5; the
  // multipliers estimated there released the bound, and along the flat
  // direction of H no candidate improved: "failed to terminate". The
  // minimum over the eight active sets of x >= 0, by numpy, is
  // -47283.15999464902, reached on a segment (H is singular).
  auto p = make_program(3, {-0x1.1782bed88ce86p+11, -0x1.3befb78aa6421p+8, -0x1.1ab78f4c4ddefp+8},
                        {0x1.f70ada582cf09p+9, 0x1.de4924c90f50ap+2, -0x1.de4924c90f50ap+2,
                         0x1.de4924c90f50ap+2, 0x1.0e35fab3e9253p+0, 0x1.e3940a982db5bp-1,
                         -0x1.de4924c90f50ap+2, 0x1.e3940a982db5bp-1, 0x1.0e35fab3e9253p+0},
                        3, {-1, 0, 0, 0, -1, 0, 0, 0, -1}, 0, {}, {0.0, 0.0, 0.0});
  bassy::panic_recovery_scope recover;
  auto s = solve(p, {0x1.1f0116f69a538p+28, 0.0, 0x1.2ddc2673cf965p+34});
  EXPECT_NEAR(s.value, -47283.15999464902, 1e-12 * 47283.15999464902);
  expect_kkt_point(p, s, 1e-9);
  auto exact = search_active_sets(p);
  EXPECT_NEAR(s.value, exact.value, 1e-12 * std::fabs(exact.value));
}

TEST(quadratic_program_solver, a_face_along_a_twin_of_its_bound_is_not_blocked_by_it) {
  // A tangential step program of a sparse classification fit (a breast
  // cancer training fold) at a vertex where four one-sided bounds meet at
  // zero slack: two pairs of twins, normals 4 and 40 and normals 12 and 43
  // antiparallel to rounding, so that the feasible set is the origin. With
  // bound 40 active, the descent along its face met bound 4 at a slope of
  // 4.2e-14 beside terms of 0.22, which the ratio test took for a real
  // block at length 0; bound 4 cannot be active beside its twin, and the
  // solve ended in "failed to terminate". The minimum, over the feasible
  // vertices and face minimisers by numpy, is 0 at the origin, where bounds
  // 40 and 43 have multipliers of the right sign (343 and 1104).
  auto p = make_program(2, {0x1.19cf3bf642f79p+6, 0x1.38f9a2dd0fc76p+6},
                        {0x1.8edd280c773e6p+8, 0x1.df44d815f2e08p+9, 0x1.df44d815f2e08p+9, 0x1.4f6a4cef23a6ap+13},
                        48,
                        {0x1p+0, 0x0p+0, 0x0p+0, 0x1p+0, -0x1p+0, -0x0p+0, -0x0p+0, -0x1p+0, 0x1.bc20659da0811p-4,
                        0x1.02d9b8ea47911p+8, 0x1.cd6407832c675p+0, 0x1.495697d393db5p+6, 0x1.12923f8f9effdp+3,
                        0x1.2928c455c206cp+7, 0x1.1397defe6d4d9p+4, 0x1.979dbbf54fca4p+2, 0x1.989c6ff7a8648p+2,
                        -0x1.86cef0add96f6p+4, 0x1.8fedd3968a329p+3, -0x1.b1798d2df1fb6p+3, 0x1.a8c2f75fe1ad5p+3,
                        -0x1.5ee1fbf604321p+7, 0x1.dae1640f4578ep+5, 0x1.7534af323f082p+6, 0x1.e48add4197a1dp+4,
                        -0x1.761412a613f58p+5, 0x1.627fc0c2438f2p+5, -0x1.70ae6a3884042p+2, -0x1.012e48974c742p-1,
                        -0x1.9e02b8bfbdf0fp+3, -0x1.a5c2f15902041p+2, -0x1.f5dd9ca8fad02p+7, 0x1.c8ab6977159bp+3,
                        -0x1.ca97c87898e71p+6, 0x1.13174b011f4ccp+3, -0x1.6022ca1a87488p+3, 0x1.5fd9464a64f6p+4,
                        -0x1.b7b72a6db6f7fp+6, 0x1.10a777976bc99p+2, 0x1.fd257f80c6f32p+4, 0x1.f47a8e91a79a2p+4,
                        0x1.44853111ed637p+2, 0x1.e3f7d2d96f2fep+3, -0x1.e7b392f7b9176p+6, 0x1.b68de8706d413p+3,
                        0x1.4d9944ca4b88ap+4, 0x1.cd6407832c4dp+0, 0x1.495697d393df3p+6, 0x1.12923f8f9f065p+3,
                        0x1.2928c455c203ep+7, 0x1.1397defe6d52fp+4, 0x1.979dbbf54fb5dp+2, 0x1.989c6ff7a85abp+2,
                        -0x1.86cef0add97ecp+4, 0x1.8fedd3968a3b4p+3, -0x1.b1798d2df2159p+3, 0x1.a8c2f75fe1ab7p+3,
                        -0x1.5ee1fbf604315p+7, 0x1.dae1640f45795p+5, 0x1.7534af323f05p+6, 0x1.627fc0c2438b6p+5,
                        -0x1.70ae6a3883e14p+2, -0x1.012e48974cac1p-1, -0x1.9e02b8bfbe14ap+3, -0x1.a5c2f15901ed4p+2,
                        -0x1.f5dd9ca8fad32p+7, 0x1.c8ab697715a49p+3, -0x1.ca97c87898e7ap+6, 0x1.13174b011f5e2p+3,
                        -0x1.6022ca1a8763cp+3, 0x1.5fd9464a64fc8p+4, -0x1.b7b72a6db6fa3p+6, 0x1.10a777976bb87p+2,
                        0x1.fd257f80c6fb2p+4, 0x1.f47a8e91a79dap+4, 0x1.44853111ed1aep+2, 0x1.e3f7d2d96f447p+3,
                        -0x1.e7b392f7b91b1p+6, 0x1.b68de8706d417p+3, 0x1.4d9944ca4b834p+4, -0x1.dec69a1095p-13,
                        -0x1.170b8c3f04c77p-1, -0x1.019a20abf1a83p-1, -0x1.d26b7e73b9c74p-1, -0x1.daf3b3e70cb48p-4,
                        -0x1.55a56cade40dep+0, -0x1.052c21f331d6p-4, 0x1.9343424da9eaep-4, -0x1.2bf125922cdc2p+0,
                        0x1.170b8c3f04c77p-1, -0x1.566616e209197p-1, 0x1.d26b7e73b9c74p-1, -0x1.0e50e0888c958p+0,
                        0x1.55a56cade40dep+0, -0x1.1bad59a7ca437p+0, -0x1.9343424da9eaep-4},
                        4, {-0x1.4c04a1aca8232p-4, 0x1.4c04a1aca8232p-4, -0x1.4c04a1aca8232p-4,
                        0x1.4c04a1aca8232p-4, -0x1.2dd5aa3fdeab9p-4, 0x1.2dd5aa3fdeab9p-4, -0x1.2dd5aa3fdeab9p-4,
                        0x1.2dd5aa3fdeab9p-4},
                        {0x0p+0, 0x1.9e6c2c0f9acb2p-1, 0x1.702ca3e48162cp+0, 0x1.f8c9494154167p+1,
                        0x1.02e27c175cff2p+3, 0x1.834a7cc474b56p+0, 0x1.d4c339b28ff8p+3, 0x1.91c2c5f74b4f5p+2,
                        0x0p+0, 0x1.66f49f296ceafp+1, 0x1.6ff86efd15172p+1, 0x1.8df9ffcb2ec6ap+3,
                        0x1.7f1433a35193cp+3, 0x1.fdf654723d962p+2, 0x1.1931c629d6e5ap+3, 0x1.8790e07bbbe6ap+2,
                        0x1.0c0c1fc002278p+2, 0x1.7c4270fe08422p+3, 0x1.36f75f67ed43ap+1, 0x1.9e6c2c0f9acb2p-1,
                        0x1.702ca3e48162cp+0, 0x1.f8c9494154167p+1, 0x1.02e27c175cff2p+3, 0x1.834a7cc474b56p+0,
                        0x1.d4c339b28ff8p+3, 0x1.91c2c5f74b4f5p+2, 0x1.66f49f296ceafp+1, 0x1.6ff86efd15172p+1,
                        0x1.8df9ffcb2ec6ap+3, 0x1.7f1433a35193cp+3, 0x1.fdf654723d962p+2, 0x1.1931c629d6e5ap+3,
                        0x1.8790e07bbbe6ap+2, 0x1.0c0c1fc002278p+2, 0x1.7c4270fe08422p+3, 0x1.36f75f67ed43ap+1,
                        0x0p+0, 0x1.2e6c3ad9576d2p-3, 0x1.bd2b76e9d3c5p-8, 0x0p+0, 0x1.5f9041339314p-3,
                        0x1.892032086b8aep-6, 0x1.51a6e56316406p-3, 0x1.5f904124679eep-3});
  bassy::panic_recovery_scope recover;
  auto s = solve(p, {0.0, 0.0});
  EXPECT_EQ(s.value, 0.0);
  EXPECT_EQ(s.x, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(s.active, (std::vector<long>{40, 43}));
  for (std::size_t i = 0; i < s.active.size(); ++i) EXPECT_GT(s.signs[i] * s.multipliers[i], 0.0);
}
// Multiplier programs min 0.5 |M x - r|^2 over x >= 0 of the constrained
// optimizer in fits of a wide regression (training folds of n = 80, p = 300),
// whose Hessians M^T M are singular (n multipliers of normals in two
// dimensions). Where no candidate lowers q their projected gradients were
// zero only to rounding beyond the gradient's own: 5.7e3 beside an entry
// rounding of 5e3 (sixteen multipliers, q = -3.7e22, a sum over a column of
// Z), and 0.019 beside terms of 9e12 (two multipliers, a nearly singular H
// of 1e10, where the Newton step that would remove it changes q by less
// than its rounding); both ended in "failed to terminate". Each program is
// convex, so its minimum is that of the exact search over the active sets.
TEST(quadratic_program_solver, multiplier_programs_stationary_to_rounding_are_solved) {
  struct program_case {
    char const* name;
    long n;
    std::vector<double> g, h, start;
  };
  std::vector<program_case> cases;
  cases.push_back({"sixteen multipliers", 16,
    {0x1.1307daaefcd5dp+35, -0x1.943f568a3b331p+53, 0x1.8a1056f13fedap+52, 0x1.9cf008a5faab2p+55,
     0x1.51d02bcb5917dp+53, -0x1.4582f08a7366dp+54, -0x1.617b89bd6128dp+55, -0x1.6b529a3d5ee0fp+54,
     0x1.32894138e2124p+54, 0x1.b57aa12d64486p+54, 0x1.7087a6a4aef4p+53, -0x1.8fba682306fc8p+52,
     -0x1.1f4ab1f628786p+54, 0x1.05b98b4870ac1p+54, -0x1.e3cb6f84b8c3ap+49, -0x1.f26dd2ac9d52dp+50},
    {0x1p+0, -0x1.bfca0e7862eb8p+12, 0x1.b4822d54607f2p+11, 0x1.c96a46129f5efp+14, 0x1.7632f73b8ec3ap+12,
     -0x1.68929aa73f7p+13, -0x1.878e5ebcfb5d2p+14, -0x1.9274beed114fcp+13, 0x1.538d872566a7cp+13,
     0x1.e499a670980bp+13, 0x1.983965dba256p+12, -0x1.bac8651010f41p+11, -0x1.3e3c6bf4fdd2dp+13,
     0x1.21ea5155f9a5dp+13, -0x1.0bf3f4807a652p+9, -0x1.140eefa79f023p+10, -0x1.bfca0e7862eb8p+12,
     0x1.4916942e13d5dp+31, -0x1.40cc48925faa3p+30, -0x1.5029a693022a3p+33, -0x1.130172f109eaap+31,
     0x1.08fdbc0e4f612p+32, 0x1.1fc301e1eff43p+33, 0x1.27c5b7bf826ap+32, -0x1.f3166b01989f1p+31,
     -0x1.642429938b464p+32, -0x1.2c02ebb9c05aep+31, 0x1.4568bfa3ff172p+30, 0x1.d3c13a65e71e6p+31,
     -0x1.aa20b9860c9b3p+31, 0x1.89d88179b7598p+27, 0x1.95c259c2ccc3ap+28, 0x1.b4822d54607f2p+11,
     -0x1.40cc48925faa3p+30, 0x1.38b773b69a089p+29, 0x1.47b1bb554624p+32, 0x1.0c13eecf2af1bp+30,
     -0x1.0250cd5c69dcap+31, -0x1.18833a1bf9c0cp+32, -0x1.205246e8a3ccap+31, 0x1.e683cb3893aap+30,
     0x1.5b2b66c34566p+31, 0x1.24742464c073fp+30, -0x1.3d362de954bd9p+29, -0x1.c7f8ab66d3575p+30,
     0x1.9f649e7f5f93p+30, -0x1.7fec9689678e2p+26, -0x1.8b899a523c0bcp+27, 0x1.c96a46129f5efp+14,
     -0x1.5029a693022a3p+33, 0x1.47b1bb554624p+32, 0x1.5763a7d84f82bp+35, 0x1.18eae366813aap+33,
     -0x1.0eb00f9e8b5aep+34, -0x1.25f2a5b24709p+35, -0x1.2e21713dc7168p+34, 0x1.fdd10c3baef95p+33,
     0x1.6bcc1d8d08a39p+34, 0x1.3275f96b53377p+33, -0x1.4c6792dbbd2c5p+32, -0x1.ddcf6c978acc3p+33,
     0x1.b349d5c1e2cfdp+33, -0x1.924ff536ba7afp+29, -0x1.9e7b5db7b7823p+30, 0x1.7632f73b8ec3ap+12,
     -0x1.130172f109eaap+31, 0x1.0c13eecf2af1bp+30, 0x1.18eae366813aap+33, 0x1.cb9f4567b5d82p+30,
     -0x1.bae27c9d0eaadp+31, -0x1.e0f10f76d8e1p+32, -0x1.ee547391ad522p+31, 0x1.a11136a5fcc19p+31,
     0x1.299ce0d7ede94p+32, 0x1.f56a2bf90c337p+30, -0x1.0fee6650735ebp+30, -0x1.86e23afcd8477p+31,
     0x1.641905d1ab99fp+31, -0x1.491ef33d0d5e3p+27, -0x1.531394f1411cep+28, -0x1.68929aa73f7p+13,
     0x1.08fdbc0e4f612p+32, -0x1.0250cd5c69dcap+31, -0x1.0eb00f9e8b5aep+34, -0x1.bae27c9d0eaadp+31,
     0x1.aac1bc56fe8f8p+32, 0x1.cf6d86f5dd357p+33, 0x1.dc541b88e238cp+32, -0x1.91e124b30d7b4p+32,
     -0x1.1ec669314a477p+33, -0x1.e327c7b38c108p+31, 0x1.0607589f34e19p+31, 0x1.78a640f7b821p+32,
     -0x1.572155c28efdep+32, 0x1.3d22c0643582bp+28, 0x1.46ba92b76bdebp+29, -0x1.878e5ebcfb5d2p+14,
     0x1.1fc301e1eff43p+33, -0x1.18833a1bf9c0cp+32, -0x1.25f2a5b24709p+35, -0x1.e0f10f76d8e1p+32,
     0x1.cf6d86f5dd357p+33, 0x1.f7400221d48cdp+34, 0x1.02a1306b0cf38p+34, -0x1.b469af17799ap+33,
     -0x1.376ae2b0cc6bcp+34, -0x1.06561d24a3739p+33, 0x1.1c8b736d7772fp+32, 0x1.9903c8c50de86p+33,
     -0x1.749d829817aa8p+33, 0x1.586319c35402cp+29, 0x1.62cdf33a344f6p+30, -0x1.9274beed114fcp+13,
     0x1.27c5b7bf826ap+32, -0x1.205246e8a3ccap+31, -0x1.2e21713dc7168p+34, -0x1.ee547391ad522p+31,
     0x1.dc541b88e238cp+32, 0x1.02a1306b0cf38p+34, 0x1.09d44ac200e36p+33, -0x1.c08fbe7a71f1ep+32,
     -0x1.40162d4600edfp+33, -0x1.0da3a1ea27012p+32, 0x1.24773c4926d03p+31, 0x1.a466982d6856ep+32,
     -0x1.7efcec1689ef9p+32, 0x1.61f958d827386p+28, 0x1.6cae6f64597c8p+29, 0x1.538d872566a7cp+13,
     -0x1.f3166b01989f1p+31, 0x1.e683cb3893aap+30, 0x1.fdd10c3baef95p+33, 0x1.a11136a5fcc19p+31,
     -0x1.91e124b30d7b4p+32, -0x1.b469af17799ap+33, -0x1.c08fbe7a71f1ep+32, 0x1.7a73cd1372437p+32,
     0x1.0e0ecc94a032ep+33, 0x1.c6fd89b6f22cap+31, -0x1.ed820f5b832bbp+30, -0x1.62b16ce0672d2p+32,
     0x1.4320b8bfac883p+32, -0x1.2aa60f4d7e343p+28, -0x1.33aeb8d25689ep+29, 0x1.e499a670980bp+13,
     -0x1.642429938b464p+32, 0x1.5b2b66c34566p+31, 0x1.6bcc1d8d08a39p+34, 0x1.299ce0d7ede94p+32,
     -0x1.1ec669314a477p+33, -0x1.376ae2b0cc6bcp+34, -0x1.40162d4600edfp+33, 0x1.0e0ecc94a032ep+33,
     0x1.816b123fb6192p+33, 0x1.44ac9717d6874p+32, -0x1.6028e87113698p+31, -0x1.fa350480a0623p+32,
     0x1.cd287c066fa0ap+32, -0x1.aa38e56fe63b4p+28, -0x1.b71d74fd2ecacp+29, 0x1.983965dba256p+12,
     -0x1.2c02ebb9c05aep+31, 0x1.24742464c073fp+30, 0x1.3275f96b53377p+33, 0x1.f56a2bf90c337p+30,
     -0x1.e327c7b38c108p+31, -0x1.06561d24a3739p+33, -0x1.0da3a1ea27012p+32, 0x1.c6fd89b6f22cap+31,
     0x1.44ac9717d6874p+32, 0x1.1180f3a717a95p+31, -0x1.28a84e7a8f5cp+30, -0x1.aa6d10b1ba9a8p+31,
     0x1.847a1fa942fafp+31, -0x1.670c1848b8f46p+27, -0x1.71e878044aa4ep+28, -0x1.bac8651010f41p+11,
     0x1.4568bfa3ff172p+30, -0x1.3d362de954bd9p+29, -0x1.4c6792dbbd2c5p+32, -0x1.0fee6650735ebp+30,
     0x1.0607589f34e19p+31, 0x1.1c8b736d7772fp+32, 0x1.24773c4926d03p+31, -0x1.ed820f5b832bbp+30,
     -0x1.6028e87113698p+31, -0x1.28a84e7a8f5cp+30, 0x1.41c57297c2decp+29, 0x1.ce868ae70d83cp+30,
     -0x1.a55d2c497af8ap+30, 0x1.857157ed271c9p+26, 0x1.913917be3498ep+27, -0x1.3e3c6bf4fdd2dp+13,
     0x1.d3c13a65e71e6p+31, -0x1.c7f8ab66d3575p+30, -0x1.ddcf6c978acc3p+33, -0x1.86e23afcd8477p+31,
     0x1.78a640f7b821p+32, 0x1.9903c8c50de86p+33, 0x1.a466982d6856ep+32, -0x1.62b16ce0672d2p+32,
     -0x1.fa350480a0623p+32, -0x1.aa6d10b1ba9a8p+31, 0x1.ce868ae70d83cp+30, 0x1.4c6ce6daba734p+32,
     -0x1.2ed7816f45159p+32, 0x1.17e643f3782fap+28, 0x1.205dbd09af77fp+29, 0x1.21ea5155f9a5dp+13,
     -0x1.aa20b9860c9b3p+31, 0x1.9f649e7f5f93p+30, 0x1.b349d5c1e2cfdp+33, 0x1.641905d1ab99fp+31,
     -0x1.572155c28efdep+32, -0x1.749d829817aa8p+33, -0x1.7efcec1689ef9p+32, 0x1.4320b8bfac883p+32,
     0x1.cd287c066fa0ap+32, 0x1.847a1fa942fafp+31, -0x1.a55d2c497af8ap+30, -0x1.2ed7816f45159p+32,
     0x1.13e416f93caf2p+32, -0x1.fdfb0e2400857p+27, -0x1.06b41c42c4dffp+29, -0x1.0bf3f4807a652p+9,
     0x1.89d88179b7598p+27, -0x1.7fec9689678e2p+26, -0x1.924ff536ba7afp+29, -0x1.491ef33d0d5e3p+27,
     0x1.3d22c0643582bp+28, 0x1.586319c35402cp+29, 0x1.61f958d827386p+28, -0x1.2aa60f4d7e343p+28,
     -0x1.aa38e56fe63b4p+28, -0x1.670c1848b8f46p+27, 0x1.857157ed271c9p+26, 0x1.17e643f3782fap+28,
     -0x1.fdfb0e2400857p+27, 0x1.d7589f53ee79bp+23, 0x1.e59a9a8ed74a6p+24, -0x1.140eefa79f023p+10,
     0x1.95c259c2ccc3ap+28, -0x1.8b899a523c0bcp+27, -0x1.9e7b5db7b7823p+30, -0x1.531394f1411cep+28,
     0x1.46ba92b76bdebp+29, 0x1.62cdf33a344f6p+30, 0x1.6cae6f64597c8p+29, -0x1.33aeb8d25689ep+29,
     -0x1.b71d74fd2ecacp+29, -0x1.71e878044aa4ep+28, 0x1.913917be3498ep+27, 0x1.205dbd09af77fp+29,
     -0x1.06b41c42c4dffp+29, 0x1.e59a9a8ed74a6p+24, 0x1.f44b00e91c5c2p+25},
    {0x0p+0, 0x1.3a77fc17138f1p+23, 0x1.1800bedf9a53fp+21, 0x1.1800bedfa3738p+21, 0x1.1800bedf9af7cp+21,
     0x1.1800bedf9a155p+21, 0x1.1800bedf8fd76p+21, 0x1.1800bedf939c5p+21, 0x1.1800bedfa1248p+21,
     0x1.1800bedf9a7d8p+21, 0x1.1800bedf9bbe2p+21, 0x1.1800bedf97eeap+21, 0x1.1800bedf9697ep+21,
     0x1.1800bedf9a8c8p+21, 0x1.1800bedf99e3bp+21, 0x1.1800bedf9a901p+21}});
  cases.push_back({"two multipliers", 2,
    {-0x1.0b08551775645p+42, -0x1.73d7e0c862dd9p+41},
    {0x1.1d1dbaf85b9e4p+34, 0x1.8d065290db4c9p+33, 0x1.8d065290db4c9p+33, 0x1.146dc4880694ep+33},
    {0x0p+0, 0x1.5a7207cd8225cp+8}});
  bassy::panic_recovery_scope recover;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // x >= 0: constraint d is -x_d <= 0.
    std::vector<double> columns(static_cast<std::size_t>(c.n * c.n), 0.0);
    for (long d = 0; d < c.n; ++d) columns[static_cast<std::size_t>(d * c.n + d)] = -1.0;
    auto p = make_program(c.n, c.g, c.h, c.n, columns, 0, {}, std::vector<double>(static_cast<std::size_t>(c.n), 0.0));
    auto s = solve(p, c.start);
    auto exact = search_active_sets(p);
    EXPECT_NEAR(s.value, exact.value, 1e-12 * std::fabs(exact.value));
    for (double x : s.x) EXPECT_GE(x, 0.0);
  }
}
// A penalty-step program of the QCQP solver in a fit of a wide regression
// (a training fold of n = 80, p = 300), whose model Hessian of 3.5e14
// dominates the slacks' weights. On a face of three active bounds whose
// projected gradient was zero to rounding (0.2 beside a tolerance of 1e10),
// restricted gradient steps kept lowering q by 2e-14 each, alternating
// between two directions, until the iteration limit: "failed to terminate".
// The program is convex, so the KKT conditions identify its minimiser.
TEST(quadratic_program_solver, idle_descent_at_a_point_stationary_to_rounding_ends) {
  auto p = make_program(9,
                        {0x1.c0a342bec4ff8p+46, 0x1.228bf1b0b812cp+50,
                         -0x1.f9384e7ca6f4p+28, -0x1.f9384e7ca6f4p+28,
                         -0x1.f9384e7ca6f4p+28, 0x0p+0, 0x1.f9384e7ca6f4p+28,
                         0x1.f9384e7ca6f4p+28, 0x1.f9384e7ca6f4p+28},
                        {0x1.cf9e9460992c7p+42, 0x1.0b5e66cda2115p+45, 0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.0b5e66cda2115p+45,
                         0x1.3ec34b26b52aep+48, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.9c8de961d1a63p+41, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.9c8de961d1a63p+41, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.9c8de961d1a63p+41, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.9c8de961d1a63p+41, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x0p+0},
                        98,
                        {0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x0p+0, -0x1p+0, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.3f9d6ca7666b5p+15, 0x1.9dfa24af458b6p+18,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.10a1c3dede207p+16, -0x1.611f92d5df346p+19, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.62eb5a06b2ed3p+17,
                         -0x1.cbb49acde1817p+20, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, -0x1.866a112d6037bp+15, -0x1.f9ae0d4a242bdp+18,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.7b92513d68dc9p+15, 0x1.eba2b843412b3p+18, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.3e06e1c45bd04p+15,
                         -0x1.9bebd0ade3037p+18, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, -0x1.a37697b164378p+17, -0x1.0fa70e2a4eef3p+21,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.5c8fd5cb875c4p+17, -0x1.c37896e9e3bb2p+20, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.48fedbe2a18e6p+17,
                         -0x1.aa20c24605324p+20, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, -0x1.46dbcc5eca01ep+16, -0x1.a75c23fb41dbbp+19,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.e3511a6ee9eddp+15, -0x1.39015a433baf3p+19, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.084c446f52114p+15,
                         -0x1.56540ae9856ap+18, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.cfd7f82ea6344p+14, 0x1.2c64e8fca2932p+18,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.2415a65dd6372p+15, 0x1.7a51d791bb194p+18, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.ff8fd9efbcac7p+15,
                         0x1.4b4c21f0ba8cbp+19, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.a04bcc90b19a1p+16, 0x1.0d99ff5717ad6p+20,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.03c8766e40caap+13, 0x1.507b8e451462cp+16, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.6f18d875c82ddp+15,
                         0x1.db7a8b8ff9e75p+18, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.79f592c646399p+15, 0x1.e98c404694ffap+18,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.e5c97b8b99906p+15, 0x1.3a9ae4cd5a602p+19, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.b5bb5d829512fp+14,
                         -0x1.1b7bf4e117e27p+18, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, -0x1.d80f399d7fd5ap+16, -0x1.31b7040908e66p+20,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.75a77092540b5p+15, -0x1.e3f8a517fc23p+18, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.c4f0611404738p+13,
                         -0x1.2555433c73631p+17, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.3cd249cb9f56ep+18, 0x1.9a5c105bc6e29p+21,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.201d80f1cf972p+16, -0x1.752d8fd679f83p+19, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.544944e3cb022p+16,
                         0x1.b8c08e796d70dp+19, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.2847621a4cf06p+17, 0x1.7fc0851361827p+20,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.b3b9f5033ea73p+17, 0x1.1a2f54a3b9899p+21, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.3c6ef1ac642cep+14,
                         0x1.99db67136f42ap+17, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.5c11744f42cb7p+15, 0x1.c2d4ea9db9cfdp+18,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.53077e83a5b8dp+15, 0x1.b71fc14b2c17dp+18, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.b45cb41d4449ap+15,
                         0x1.1a98d04acf694p+19, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, -0x1.a6f6c4e95a173p+15, -0x1.11eb65e9f28e4p+19,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.2502cd77ed3ebp+15, -0x1.7b84f9aa3fd51p+18, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.3085e4af20e06p+16,
                         0x1.8a6e123e8bccep+19, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.4a859db0cbe14p+14, 0x1.ac1af59d7b3d4p+17,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.80cfd4083cf05p+17, 0x1.f26c627a7ca2p+20, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.8664f017e25c2p+15,
                         0x1.f9a72cd9de7e9p+18, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.7e84781f36d73p+13, 0x1.ef745e3094a4ap+16,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.05036c8aa5d71p+16, 0x1.521322dbee6c1p+19, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.09720c5e2a0bfp+16,
                         -0x1.57d0d1a8c1614p+19, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, -0x1.0026a2d37b445p+16, -0x1.4bc6d522e79f8p+19,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.7d6c069468fc2p+10, -0x1.ee040497b95a2p+13, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.875b8b36321c4p+15,
                         -0x1.fae6aeec0da85p+18, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.2a7bab1f0dd0ep+17, 0x1.829b597f1ba2dp+20,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.027c31976a65ep+15, 0x1.4ecce451032d7p+18, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.e4f7df73d80f5p+15,
                         -0x1.3a131dfe5c8fdp+19, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, -0x1.a52b7254d29c7p+16, -0x1.10c2072f6a2cep+20,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.4f00d5bf862f7p+14, -0x1.b1e8945ee2f8ap+17, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.c4b1f70c13ceep+16,
                         0x1.252ca240296b1p+20, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.6a3e2953a748ap+12, 0x1.d52f84e048eb9p+15,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.34c86496352d6p+17, -0x1.8ff2955abecd8p+20, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.10a9b42f190b3p+11,
                         -0x1.612d98f7bf4a3p+14, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, -0x1.c3c1f91c84d87p+14, -0x1.249144ade80b7p+18,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.9cd29587e15b1p+14, -0x1.0b5a2487c005p+18, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.8524288bec8a9p+12,
                         0x1.f8080a145a35p+15, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.dcc5799deaec2p+15, 0x1.34c4293852ab2p+19,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.9f553409a507bp+16, 0x1.0cfa519c19752p+20, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.3d6f08c7e4bdfp+17,
                         0x1.9b270ec3a3babp+20, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.78390d23463a2p+14, 0x1.e74c6ed03a9c4p+17,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.588192f68747dp+14, 0x1.be380247e3fe3p+17, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.32174d0a1bd54p+16,
                         -0x1.8c76157630e43p+19, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, -0x1.17b8f99526285p+10, -0x1.6a52852fde109p+13,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.3d3a07025bdabp+15, -0x1.9ae2660970da7p+18, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.4913112a79cb1p+16,
                         -0x1.aa3af0b68bb1p+19, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.e906324c792c4p+15, 0x1.3cb3b4a68a1aap+19,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.4223db55bc09fp+17, -0x1.a13f9746e9c8fp+20, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.c4518e089638fp+17,
                         0x1.24ee2ec6ec01dp+21, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.9ccb9f052b2bap+16, 0x1.0b559b42471cbp+20,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.ad64ee5da52adp+14, -0x1.16157040c7a25p+18, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.ac525ea3ce128p+16,
                         0x1.1563b7ddfdc09p+20, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, 0x1.276a578923996p+17, 0x1.7ea228f7f3d8cp+20,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.b5e85d57ce29fp+16, -0x1.1b98f7fc24b68p+20, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.d1ef7cc2340dap+16,
                         -0x1.2dbfb70de2012p+20, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, -0x1.0e2c91f73a0b8p+17, -0x1.5df0acdbd2eedp+20,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.3f762f78237c3p+15, 0x1.9dc77851c112ap+18, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.13c9ef27faecdp+16,
                         0x1.65364b8cf64eap+19, -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, -0x1.0e1650f5354a7p-13, 0x1.c6e3b692357adp-13,
                         -0x0p+0, -0x0p+0, -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         -0x1.53be6d207ebaep+16, -0x1.b80cc8fa9c423p+19, -0x1p+0, -0x0p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.7ea6337ae8617p+15,
                         -0x1.ef9f3e3aa4018p+18, -0x0p+0, -0x1p+0, -0x0p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, -0x1.7a3f9a4f56699p+16, -0x1.e9ec15e9e66f4p+19,
                         -0x0p+0, -0x0p+0, -0x1p+0, -0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                         0x1.4e337ba56d51fp-16, 0x1.c6e3b692357adp-13, -0x0p+0, -0x0p+0,
                         -0x0p+0, -0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.4e337ba56d51fp-16,
                         -0x1.c6e3b692357adp-13, -0x0p+0, -0x0p+0, -0x0p+0, -0x1p+0, 0x0p+0,
                         0x0p+0, 0x0p+0, -0x1.53be6d207ebaep+16, -0x1.b80cc8fa9c423p+19,
                         0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1p+0, 0x0p+0, 0x0p+0,
                         -0x1.7ea6337ae8617p+15, -0x1.ef9f3e3aa4018p+18, 0x0p+0, 0x1p+0,
                         0x0p+0, 0x0p+0, 0x0p+0, -0x1p+0, 0x0p+0, -0x1.7a3f9a4f56699p+16,
                         -0x1.e9ec15e9e66f4p+19, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0,
                         0x0p+0, -0x1p+0, 0x1.53be6d207ebaep+16, 0x1.b80cc8fa9c423p+19,
                         -0x1p+0, -0x0p+0, -0x0p+0, -0x0p+0, -0x1p+0, 0x0p+0, 0x0p+0,
                         0x1.7ea6337ae8617p+15, 0x1.ef9f3e3aa4018p+18, -0x0p+0, -0x1p+0,
                         -0x0p+0, -0x0p+0, 0x0p+0, -0x1p+0, 0x0p+0, 0x1.7a3f9a4f56699p+16,
                         0x1.e9ec15e9e66f4p+19, -0x0p+0, -0x0p+0, -0x1p+0, -0x0p+0, 0x0p+0,
                         0x0p+0, -0x1p+0},
                        8,
                        {-0x1.0a67944af82ddp-13, 0x1.0a67944af82ddp-13,
                         -0x1.0a67944af82ddp-13, 0x1.0a67944af82ddp-13,
                         -0x1.0a67944af82ddp-13, 0x1.0a67944af82ddp-13,
                         -0x1.0a67944af82ddp-13, 0x1.0a67944af82ddp-13,
                         -0x1.0a67944af82ddp-13, 0x1.0a67944af82ddp-13,
                         -0x1.0a67944af82ddp-13, 0x1.0a67944af82ddp-13,
                         -0x1.a58e137e0d723p-17, 0x1.a14e49e57af37p-17,
                         -0x1.9cd84cbf02c2bp-17, 0x1.aa0410a485a2fp-17},
                        {0x1.10307f3a945cap+4, 0x1.b2d418dd515fp+4, 0x1.44922a88f33cbp+4,
                         0x1.a79e9a956032cp+4, 0x1.4207f9470ba01p+4, 0x1.2f7292707697p+4,
                         0x1.8d0d327807473p+4, 0x1.fe2895e113543p+3, 0x1.8febe0e43216ap+3,
                         0x1.4fd30417152fdp+3, 0x1.b56261937e30cp+0, 0x1.231c49c2b7f94p-1,
                         0x1.9fda0ee020ce2p+1, 0x1.2084e4c14e3a5p+1, 0x1.4f95ab47e157dp+0,
                         0x1.ffb178b64c383p+0, 0x1.9268e607a96abp-1, 0x1.a911206c76eacp-1,
                         0x1.3d086975cc332p-1, 0x1.2adfccccb6c9cp+0, 0x1.5d82db3829011p+0,
                         0x1.305afa6fef717p+1, 0x1.e9c24a5623077p-1, 0x1.60819a0f5f5aap+1,
                         0x1.eef1c9d7b0084p+0, 0x1.3ca00470d3932p+1, 0x1.19d68e4bfcc21p+0,
                         0x1.8446c5ebbf63p-3, 0x1.7203214a24e17p+0, 0x1.413ac9549f159p-2,
                         0x1.a8c6b696ad59cp+0, 0x1.2f859484af22cp+0, 0x1.9c57de4976d47p+1,
                         0x1.c7e51ea56ae77p+0, 0x1.4e4955c2edb19p-2, 0x1.d645c41eb0c2p+0,
                         0x1.34b7877d3459ep-3, 0x1.aefe9d5312f5p-1, 0x1.04e4a8f2f380ap+0,
                         0x1.2017551775d51p+1, 0x1.0af43857c52e9p+0, 0x1.c91b65c862e52p-2,
                         0x1.9668437d58f66p-1, 0x1.4ebd6729ca49cp+0, 0x1.9bd56b997f318p-3,
                         0x1.5c9a164a8766fp+0, 0x1.76ea68a3fc8d5p+0, 0x1.a93c5b9d3b87p+0,
                         0x1.38f1b6923a27fp-2, 0x1.8b5de57ffdf0dp+1, 0x1.62d71a21edb51p+0,
                         0x1.7ce521260050ep-4, 0x1.0c829777149eep+0, 0x1.3a7759ebe77d2p-4,
                         0x1.765a2c758af88p+1, 0x1.fc567f6150415p-3, 0x1.ab6f62fc27e2dp-1,
                         0x1.c9ff6422f0158p-1, 0x1.e4ba7cafc13b4p+0, 0x1.a73c87bf1cc18p+0,
                         0x1.0c66bda8ae717p-1, 0x1.15ea7941b39a5p+0, 0x1.7da8907188ecbp-1,
                         0x1.1dc55fcecd199p-3, 0x1.2a28b90b3d35dp-3, 0x1.7c7f926a8f67cp-1,
                         0x1.94107c1197adap+0, 0x1.f67e6eae23e19p-1, 0x1.3df3554c7321cp+0,
                         0x1.3992103c605fcp-2, 0x1.037ba47e8e0f5p+1, 0x1.b7d3113d87cfap-1,
                         0x1.07324f838b549p-1, 0x1.6363c586fa735p-1, 0x1.7cede4f3b4204p+0,
                         0x1.310e5e0d0a92p+1, 0x1.7885d2a41b95dp+1, 0x1.8099fdc14e582p-2,
                         0x1.7e1fd3c5ceff7p-29, 0x1.97bbe2b1398ccp-3, 0x1.d2a0b56a060c1p-4,
                         0x1.948cca70c9d54p-5, 0x1.1adcf4a58802ap-35, 0x1.03832f8p-65,
                         0x1.dd1bap-40, 0x1.0cad4p-40, 0x1.0994ep-39, -0x1.dd1bap-40,
                         -0x1.0cad4p-40, -0x1.0994ep-39});
  bassy::panic_recovery_scope recover;
  auto s = solve(p,
                        {0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.dd1bap-40,
                         0x1.0cad4p-40, 0x1.0994ep-39});
  expect_kkt_point(p, s, 1e-9);
}
// A multiplier program of the constrained optimizer in a fit of a wide
// regression (a training fold of n = 80, p = 300): H = M^T M of two
// normals of nearly the same direction (eigenvalues 1e-6 and 3.5e10),
// started at (1.5e7, 0). At (0, 313.1) on the first bound the multiplier
// released it; along the nearly flat direction the slope, 6.3, lay within
// 1000 units of rounding of the gradient's scale (2.7e13), so every
// candidate counted as flat, yet the step it allows, to the second bound,
// lowers q by 2.9e3 (q = -1.2e15, rounding 0.3): "failed to terminate".
// The exact search over the four active sets gives -1171737059039363.5 at
// (451.78, 0).
TEST(quadratic_program_solver, a_slope_within_flatness_that_still_descends_is_followed) {
  auto p = make_program(2, {-0x1.2def4e7cc2854p+42, -0x1.b3abc15c7d1d7p+42}, {0x1.562e5a137781cp+33, 0x1.edbe5564c68dp+33, 0x1.edbe5564c68dp+33, 0x1.6438015970963p+34}, 2,
                        {-1.0, 0.0, 0.0, -1.0}, 0, {}, {0.0, 0.0});
  bassy::panic_recovery_scope recover;
  auto s = solve(p, {0x1.c24c737f1d7f6p+23, 0.0});
  auto exact = search_active_sets(p);
  EXPECT_NEAR(exact.value, -1171737059039363.5, 1.0);
  EXPECT_NEAR(s.value, exact.value, 1e-13 * std::fabs(exact.value));
  EXPECT_NEAR(s.x[0], exact.x[0], 1e-9 * exact.x[0]);
  EXPECT_EQ(s.x[1], 0.0);
}

// A tangential-step program of a sparse classification fit (a breast-cancer
// training fold) started at a vertex of two one-sided bounds at zero slack
// whose normals, of lengths 138 and 1.8e-3, lie 1.1e-12 rad from
// antiparallel: the feasible set near the start is a thin wedge, and the
// Hessian is indefinite. With bound 3 active, the descent along its face
// meets bound 2 at length 0; the least-squares multipliers of both, solved
// with the normals as they are, lost the direction that separates them
// (singular values 138 and 2e-15), came out of the wrong sign, and the
// solve ended in "failed to terminate". The start is a KKT point: the
// multipliers of the 2 x 2 system, solved exactly below, are both negative
// (upper bounds), and along the wedge q rises at a slope of 34.8.
TEST(quadratic_program_solver, a_vertex_of_a_thin_wedge_is_a_kkt_point) {
  std::vector<double> a2{129.7530571799493, 48.45507463538643};
  std::vector<double> a3{-0.001706517899278115, -0.0006372832669503143};
  std::vector<double> g{73.73315419838094, 64.63080443623434};
  double box = 0.08252634412679263;
  auto p = make_program(2, g, {798.7323289111466, 66334.41384221826, 66334.41384221826, 38935.72979505379}, 4,
                        {1.0, 0.0, 0.0, 1.0, a2[0], a2[1], a3[0], a3[1]}, 2, {-box, box, -box, box}, {0.0, 0.0});
  // [a2 a3] mu = g by Cramer's rule, each product of two doubles split
  // exactly into its rounded value and its error, so that the determinant,
  // 2.8e-13 beside products of 0.083, keeps its digits.
  auto exact_product = [](double x, double y) {
    double rounded = x * y;
    return std::pair<double, double>{rounded, std::fma(x, y, -rounded)};
  };
  auto difference = [&](double x0, double y0, double x1, double y1) {
    auto [p0, e0] = exact_product(x0, y0);
    auto [p1, e1] = exact_product(x1, y1);
    return (p0 - p1) + (e0 - e1);
  };
  double det = difference(a2[0], a3[1], a3[0], a2[1]);
  double mu2 = difference(g[0], a3[1], a3[0], g[1]) / det;
  double mu3 = difference(a2[0], g[1], g[0], a2[1]) / det;
  ASSERT_LT(mu2, 0.0);
  ASSERT_LT(mu3, 0.0);
  bassy::panic_recovery_scope recover;
  auto s = solve(p, {0.0, 0.0});
  EXPECT_EQ(s.x, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(s.value, 0.0);
  ASSERT_EQ(s.active, (std::vector<long>{2, 3}));
  EXPECT_EQ(s.signs, (std::vector<double>{-1.0, -1.0}));
  // The system's condition, about 1 / (1.1e-12), leaves a solve in double
  // precision about 2e-4 of relative accuracy.
  EXPECT_NEAR(s.multipliers[0], mu2, 1e-3 * std::fabs(mu2));
  EXPECT_NEAR(s.multipliers[1], mu3, 1e-3 * std::fabs(mu3));
}

// A penalty-step program of the QCQP solver in a sparse fit of a wide
// regression (100 x 300, standard normal features): variables (theta, ten
// outer slacks s_j, ten elastic slacks sigma_j), linear terms of 8.4e12 on
// theta and 7.3e6 on the slacks, and pairs of bounds +-(a_j.theta + s_j) -
// sigma_j <= +-c_j that all meet at the start, a degenerate vertex. There
// the multiplier of one bound of a pair came out at -0.04 beside -7.3e6
// (rounding amplified by the normals' 2e5 on theta); releasing it, the step
// of the larger face ran into that bound at length 0 and took it back, and
// release and activation alternated until the iteration limit: "failed to
// terminate". The program is convex, so the KKT conditions identify its
// minimiser.
TEST(quadratic_program_solver, a_bound_taken_back_at_once_after_its_release_ends_the_solve) {
  struct pair_bound {
    double a0, a1;
    long slack;
    double c;
  };
  std::vector<pair_bound> pairs{{-19600.419090932704, -120264.15137432617, 3, 0.00011897053520576809},
                                {-3040.876085637081, -18658.195817333257, 4, 1.8457499936100265e-05},
                                {-20242.78822663125, -124205.57523560507, 6, 0.00012286954008618178},
                                {-16713.749653219587, -102552.1230844429, 7, 0.00010144899933010529},
                                {-23357.338883055454, -143315.81263798618, 8, 0.00014177421797436154},
                                {-23775.715423137844, -145882.91765133417, 9, 0.00014431371332035425},
                                {-22918.869173514766, -140625.4646797349, 10, 0.00013911283730056942},
                                {-14445.161263283146, -88632.54294964999, 12, 8.76791493377195e-05},
                                {-5776.822974836177, -35445.39613825577, 13, 3.506411845543081e-05},
                                {-35732.677407396426, -219248.3459230763, 14, 0.00021688998394797654}};
  long n = 25;
  long m = 2 + 2 * static_cast<long>(pairs.size());
  double weight = 7342643.46494317;
  std::vector<double> g(static_cast<std::size_t>(n), 0.0), h(static_cast<std::size_t>(n * n), 0.0),
      a(static_cast<std::size_t>(n * m), 0.0), upper, x0(static_cast<std::size_t>(n), 0.0);
  g[0] = 1362827068226.0308;
  g[1] = 8362026515679.755;
  h[0] = 39934561184.17145;
  h[1] = h[n] = 118964948355.63516;
  h[n + 1] = 443401903232.48145;
  for (long i = 2; i < 15; ++i) h[i * n + i] = 4758671497.168004;
  // Bound 0: -5e-5 <= -theta_0 <= 7.3e-18; bound 1: a.theta - x_11 <= 1.06e-4.
  a[0] = -1.0;
  a[n + 0] = -17387.90875798022;
  a[n + 1] = -106688.62736848158;
  a[n + 11] = -1.0;
  upper.push_back(0.00010554102920763003);
  for (int side : {1, -1})
    for (std::size_t j = 0; j < pairs.size(); ++j) {
      auto const& b = pairs[j];
      long sigma = 15 + static_cast<long>(j);
      long column = 2 + static_cast<long>(j) + (side > 0 ? 0 : static_cast<long>(pairs.size()));
      a[column * n + 0] = side * b.a0;
      a[column * n + 1] = side * b.a1;
      a[column * n + b.slack] = side;
      a[column * n + sigma] = -1.0;
      upper.push_back(side * b.c);
      if (side > 0) {
        g[b.slack] = -weight;
        g[sigma] = weight;
        x0[sigma] = b.c;
      }
    }
  auto p = make_program(n, g, h, m, a, 1, {-4.9999999999992725e-05, 7.28012663466718e-18}, upper);
  bassy::panic_recovery_scope recover;
  auto s = solve(p, x0);
  // The multipliers' rounding: n units of rounding of the linear term on
  // theta, carried by normals of order 1 on the slacks.
  double rounding = 4.0 * static_cast<double>(n) * std::numeric_limits<double>::epsilon() * g[1];
  expect_kkt_point(p, s, 1e-9, rounding);
}

// A penalty-step program of the QCQP solver in a sparse fit of a wide
// regression (100 x 300, equicorrelated features), reduced to the bounds
// that matter: variables (theta, outer slacks s, elastic slacks sigma),
// linear terms of 1.7e11 on theta and 5.8e6 on the slacks, started where
// the bounds +-(a_j.theta + s_j) - sigma_j <= u_j meet at slacks of 1e-17.
// On the face of six of them every candidate was blocked at length 0 by
// another; each such bound had a multiplier of the wrong sign by rounding,
// while leaving it rose at a slope of 6e-9 along a unit direction, so that
// neither taking it nor leaving it counted as a step: "failed to
// terminate". The program is convex, so the KKT conditions identify its
// minimiser.
TEST(quadratic_program_solver, a_bound_at_a_degenerate_vertex_with_a_rounding_multiplier_is_taken) {
  struct row {
    double a0, a1;
    long slack;
    double slack_coefficient;
    long sigma;
    double u;
  };
  std::vector<row> rows{{996.9543917324906, 5454.808527153503, 10, 1.0, 17, 1.734723475976807e-17},
                        {1148.9347242612646, 6286.1790213412805, 11, 1.0, 18, 5.551115123125783e-17},
                        {478.1864776736846, 2616.017664677933, 12, 1.0, 19, 3.469446951953614e-18},
                        {-721.7187434926577, -3948.658524834714, 2, -1.0, 13, -1.3877787807814457e-17},
                        {-866.4220748623147, -4740.542984334885, 4, -1.0, 14, -6.591949208711867e-17},
                        {-810.688652069354, -4435.286129331344, 7, -1.0, 15, -6.938893903907228e-17},
                        {-485.57773455001416, -2656.684335025342, 9, -1.0, 16, -8.673617379884035e-18},
                        {-996.9543917324906, -5454.808527153503, 10, -1.0, 17, -1.734723475976807e-17},
                        {-478.1864776736846, -2616.017664677933, 12, -1.0, 19, -3.469446951953614e-18}};
  long n = 20;
  long m = 2 + static_cast<long>(rows.size());
  double weight = 5800657.843652353;
  std::vector<double> g(static_cast<std::size_t>(n), 0.0), h(static_cast<std::size_t>(n * n), 0.0),
      a(static_cast<std::size_t>(n * m), 0.0), upper, x0(static_cast<std::size_t>(n), 0.0);
  g[0] = -31952823952.565506;
  g[1] = -174821253891.40997;
  for (long i : {2, 4, 7, 9, 10, 11, 12}) g[i] = -weight;
  for (long i = 13; i < n; ++i) g[i] = weight;
  h[0] = 1889904316.9558814;
  h[1] = h[n] = 9156672455.021017;
  h[n + 1] = 75150925524.18617;
  for (long i = 2; i < 13; ++i) h[i * n + i] = 762780493.4766539;
  // Bounds 0 and 1: 0 <= -theta_i <= 5e-5.
  a[0] = -1.0;
  a[n + 1] = -1.0;
  for (std::size_t j = 0; j < rows.size(); ++j) {
    auto const& r = rows[j];
    long column = 2 + static_cast<long>(j);
    a[column * n + 0] = r.a0;
    a[column * n + 1] = r.a1;
    a[column * n + r.slack] = r.slack_coefficient;
    a[column * n + r.sigma] = -1.0;
    upper.push_back(r.u);
    x0[r.sigma] = std::fabs(r.u);
  }
  auto p = make_program(n, g, h, m, a, 2, {0.0, 5e-05, 0.0, 5e-05}, upper);
  bassy::panic_recovery_scope recover;
  auto s = solve(p, x0);
  expect_kkt_point(p, s, 1e-9);
}

// A multiplier program of the constrained optimizer in a sparse fit of a
// wide regression (100 x 300, equicorrelated features), reduced to ten of
// its multipliers (x >= 0; H = M^T M with eigenvalues from 1 to 3.3e12),
// where q is -4.2e17 and rounds by about 2e3. On a face of five active
// bounds the Newton step, of curvature about 1 per unit length, lowers q by
// far more than that rounding: beside the largest eigenvalue its curvature
// counted as flat, and beside the magnitudes of its terms as none, so that
// the step ran unbounded into a bound where q rose, while the gradient
// steps lowered q by less than its rounding: "failed to terminate". Truth:
// the minimiser on the solver's face, by elimination in long double, is
// positive and has a positive gradient at every bound of the face, so it is
// the minimum, and its value is the solver's up to the conditioning of H.
TEST(quadratic_program_solver, a_newton_step_of_small_curvature_beside_a_stiff_one_is_taken) {
  long n = 10;
  std::vector<double> g{
      -0x1.9d738fbb9f3a2p+47, 0x1.9b0720ba59962p+48, -0x1.4e0d649e1fe75p+48, 0x1.1aa84571b8ab7p+49,
      0x1.21df1a0effa6dp+49, -0x1.ddcbaff888ee5p+48, -0x1.97bc771d2edf0p+48, -0x1.7ca10316c2445p+48,
      -0x1.5054523a826bep+48, 0x1.9c056a16e9340p+49};
  std::vector<double> h{
      0x1.c6f9e518344dcp+35, -0x1.c44f240683269p+36, 0x1.6f9a480b7f73ap+36, -0x1.370bb93955429p+37,
      -0x1.3efc0cfc470c4p+37, 0x1.06e430d78e776p+37, 0x1.c0afd9a529f6dp+36, 0x1.a2db6f4c1806bp+36,
      0x1.721bbf4659326p+36, -0x1.c566f86bdbf3ep+37, -0x1.c44f240683269p+36, 0x1.c1a863876f143p+37,
      -0x1.6d72a4a663b83p+37, 0x1.3538f4e62ebeap+38, 0x1.3d1d5eddc1058p+38, -0x1.0559afab681d1p+38,
      -0x1.be0e88ac15886p+37, -0x1.a066e1d0d55ccp+37, -0x1.6ff059475beb6p+37, 0x1.c2be93ffbe182p+38,
      0x1.6f9a480b7f73ap+36, -0x1.6d72a4a663b83p+37, 0x1.2902235730b19p+37, -0x1.f6a01397ebbe0p+37,
      -0x1.01ba13f37d20ap+38, 0x1.a8cfc345b79dep+37, 0x1.6a856de1ffa0ep+37, 0x1.526b824368302p+37,
      0x1.2b086ab939152p+37, -0x1.6e54bc036ab71p+38, -0x1.370bb93955429p+37, 0x1.3538f4e62ebeap+38,
      -0x1.f6a01397ebbe0p+37, 0x1.a94b75627995dp+38, 0x1.b426458070d9ap+38, -0x1.6773f32cfa24cp+38,
      -0x1.32bf02fe546a2p+38, -0x1.1e5a5a8968cdap+38, -0x1.fa0d281020236p+37, 0x1.35f84354a9707p+39,
      -0x1.3efc0cfc470c4p+37, 0x1.3d1d5eddc1058p+38, -0x1.01ba13f37d20ap+38, 0x1.b426458070d9ap+38,
      0x1.bf4801ff3c9b6p+38, -0x1.70a08fe702b18p+38, -0x1.3a933edce8efcp+38, -0x1.25a957657ede3p+38,
      -0x1.037bcf8820b45p+38, 0x1.3de18f4510ad5p+39, 0x1.06e430d78e776p+37, -0x1.0559afab681d1p+38,
      0x1.a8cfc345b79dep+37, -0x1.6773f32cfa24cp+38, -0x1.70a08fe702b18p+38, 0x1.2fcdeb78965abp+38,
      0x1.0341e29be2108p+38, 0x1.e40aec1b60c9fp+37, 0x1.abb50ed64ad4fp+37, -0x1.05fb60255f903p+39,
      0x1.c0afd9a529f6dp+36, -0x1.be0e88ac15886p+37, 0x1.6a856de1ffa0ep+37, -0x1.32bf02fe546a2p+38,
      -0x1.3a933edce8efcp+38, 0x1.0341e29be2108p+38, 0x1.ba7c0fbc5822bp+37, 0x1.9d1134b7bb68fp+37,
      0x1.6cfe0721af8d8p+37, -0x1.bf227ed222ec3p+38, 0x1.a2db6f4c1806bp+36, -0x1.a066e1d0d55ccp+37,
      0x1.526b824368302p+37, -0x1.1e5a5a8968cdap+38, -0x1.25a957657ede3p+38, 0x1.e40aec1b60c9fp+37,
      0x1.9d1134b7bb68fp+37, 0x1.819b04e72a1dep+37, 0x1.54ba0d04a77a6p+37, -0x1.a1687f3e4ef81p+38,
      0x1.721bbf4659326p+36, -0x1.6ff059475beb6p+37, 0x1.2b086ab939152p+37, -0x1.fa0d281020236p+37,
      -0x1.037bcf8820b45p+38, 0x1.abb50ed64ad4fp+37, 0x1.6cfe0721af8d8p+37, 0x1.54ba0d04a77a6p+37,
      0x1.2d123a824b2dap+37, -0x1.70d3fb2ae53e4p+38, -0x1.c566f86bdbf3ep+37, 0x1.c2be93ffbe182p+38,
      -0x1.6e54bc036ab71p+38, 0x1.35f84354a9707p+39, 0x1.3de18f4510ad5p+39, -0x1.05fb60255f903p+39,
      -0x1.bf227ed222ec3p+38, -0x1.a1687f3e4ef81p+38, -0x1.70d3fb2ae53e4p+38, 0x1.c3d57093e9b5dp+39};
  std::vector<double> x0{
      0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x1.9bd78a9e9013cp+16, 0x1.12a279a0009cap+14, 0x0.0p+0,
      0x1.d934bd4eca0c7p+13, 0x1.c30507b5ca094p+14, 0x1.03718c98ff51ep+13};
  std::vector<double> a(static_cast<std::size_t>(n * n), 0.0);
  for (long i = 0; i < n; ++i) a[static_cast<std::size_t>(i * n + i)] = -1.0;
  auto p = make_program(n, g, h, n, a, 0, {}, std::vector<double>(static_cast<std::size_t>(n), 0.0));
  bassy::panic_recovery_scope recover;
  auto s = solve(p, x0);
  std::vector<long> free;
  for (long i = 0; i < n; ++i)
    if (std::find(s.active.begin(), s.active.end(), i) == s.active.end()) free.push_back(i);
  long k = static_cast<long>(free.size());
  std::vector<long double> face(static_cast<std::size_t>(k * k)), rhs(static_cast<std::size_t>(k));
  for (long r = 0; r < k; ++r) {
    for (long c = 0; c < k; ++c) face[r + c * k] = p.h(std::max(free[r], free[c]), std::min(free[r], free[c]));
    rhs[r] = -p.g(free[r]);
  }
  ASSERT_TRUE(solve_dense(face, rhs, k));
  std::vector<double> exact(static_cast<std::size_t>(n), 0.0);
  for (long r = 0; r < k; ++r) {
    EXPECT_GT(rhs[r], 0.0L) << free[r];
    exact[free[r]] = static_cast<double>(rhs[r]);
  }
  for (long i : s.active) {
    long double gradient = p.g(i);
    for (long r = 0; r < k; ++r)
      gradient += static_cast<long double>(p.h(std::max(i, free[r]), std::min(i, free[r]))) * rhs[r];
    EXPECT_GT(gradient, 0.0L) << i;
  }
  double minimum = value_at(p, exact);
  EXPECT_NEAR(value_at(p, s.x), minimum, 1e-10 * std::fabs(minimum));
}
// A tangential-step program of the constrained optimizer near beta = 0 of a
// sparse classification fit: two one-sided rows whose normals point almost
// opposite ways, 5.3e-15 rad apart (their second entries are the small
// derivatives along beta), so that the feasible set is a wedge closing at
// x1 = 2.4e-3. Along the face of either row the model falls (negative
// curvature -539), so the solve ends at the wedge's vertex, a KKT point with
// multipliers near -2.8e13 and -4.4e15. The least-squares solve with the
// normals as given dropped the direction that separates them (a singular
// value ratio of 3e-17) and gave the second a multiplier of the wrong sign;
// releasing it, the face's step ran into it at length 0, and the solve
// ended in "failed to terminate".
TEST(quadratic_program_solver, the_vertex_of_a_wedge_thinner_than_rounding_is_a_kkt_point) {
  std::vector<double> a4{8.65747379245913, 8.4578686225124825e-16};
  std::vector<double> a5{-0.05558389228596602, 2.8939988408856086e-16};
  double u4 = 1.1102230246251565e-16;
  std::vector<double> g{35.73062653129145, -2.278295879494813e-12};
  std::vector<double> h{232.76741909077646, 1.1694315035656552e-14, 1.1694315035656552e-14, -539.0941028689194};
  auto p = make_program(2, g, h, 6, {1.0, 0.0, 0.0, 1.0, -1.0, 0.0, 0.0, -1.0, a4[0], a4[1], a5[0], a5[1]}, 4,
                        {-0.052917002452222764, 0.2666405922029248, -0.15977879732757225, 0.1597787973275753,
                         -0.26321748788731214, 0.027289416344640147, -0.14525345211597768, 0.14525345211597462},
                        {u4, 0.0});
  // The vertex a4.x = u4, a5.x = 0 and the multipliers [a4 a5] mu = g + H x
  // by Cramer's rule in long double, whose 64-bit significand keeps the
  // digits of the determinant, 2.6e-15 beside products of 2.5e-15.
  using ld = long double;
  ld det = static_cast<ld>(a4[0]) * a5[1] - static_cast<ld>(a5[0]) * a4[1];
  ld x0 = static_cast<ld>(u4) * a5[1] / det;
  ld x1 = -static_cast<ld>(u4) * a5[0] / det;
  ld r0 = g[0] + h[0] * x0 + h[1] * x1;
  ld r1 = g[1] + h[2] * x0 + h[3] * x1;
  ld mu4 = (r0 * a5[1] - static_cast<ld>(a5[0]) * r1) / det;
  ld mu5 = (static_cast<ld>(a4[0]) * r1 - r0 * a4[1]) / det;
  ASSERT_LT(mu4, 0.0L);
  ASSERT_LT(mu5, 0.0L);
  bassy::panic_recovery_scope recover;
  auto s = solve(p, {0.0, 0.0});
  ASSERT_EQ(s.active, (std::vector<long>{4, 5}));
  EXPECT_EQ(s.signs, (std::vector<double>{-1.0, -1.0}));
  // The system at unit normals has condition 1 / sin(5.3e-15) = 1.9e14: a
  // solve in double precision, and the line search that finds the vertex,
  // keep its inverse times 2^-52 of relative accuracy, 4e-2; four times it.
  double accuracy = 4.0 * 1.9e14 * std::numeric_limits<double>::epsilon();
  EXPECT_NEAR(s.x[1], static_cast<double>(x1), accuracy * std::fabs(static_cast<double>(x1)));
  EXPECT_NEAR(s.multipliers[0], static_cast<double>(mu4), accuracy * std::fabs(static_cast<double>(mu4)));
  EXPECT_NEAR(s.multipliers[1], static_cast<double>(mu5), accuracy * std::fabs(static_cast<double>(mu5)));
}

// A penalty-step program of the constrained optimizer in a sparse fit of a
// breast-cancer training fold (multinomial link): variables (theta, nine
// elastic slacks) where pairs of violated constraints have equal models, so
// that their slacks have equal data. The solve reaches a degenerate vertex
// with more bounds active than its face needs; of the least-squares
// multipliers there, one bound's is of the wrong sign (8.7 beside slack
// weights of 61.5), yet the only direction its release opens leads back
// into it. It was taken back after a step of rounding length and released
// again, after which no candidate moved: "failed to terminate". The program
// is convex (its Hessian is positive definite on theta and zero on the
// slacks), so the KKT conditions identify its minimiser.
TEST(quadratic_program_solver, a_bound_taken_back_at_a_degenerate_vertex_gives_way_to_another) {
  auto p = make_program(11, {15480.056797288375, -89288.2033969434, 61.51010876972938, 61.51010876972938, 61.51010876972938, 61.51010876972938, 61.51010876972938, 61.51010876972938, 61.51010876972938, 61.51010876972938, 61.51010876972938}, {296.8163429137127, -1090.5917518417584, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1090.5917518417584, 12050.20439677334, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 22, {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -5.9445752376240115, 159.17661851600718, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -23.614679558685655, 125.67929763461271, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -27.68226037233872, 252.91411196643898, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -69.03280546532126, 187.4566336808261, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, -5.944575237623901, 159.17661851600704, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, -23.614679558685527, 125.67929763461261, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, -27.682260372338536, 252.91411242260202, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, -69.03280546532115, 187.45663368082634, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.8817672059880535, 1.1487814036874646, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 5.9445752376240115, -159.17661851600718, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 23.614679558685655, -125.67929763461271, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 27.68226037233872, -252.91411196643898, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 69.03280546532126, -187.4566336808261, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 5.944575237623901, -159.17661851600704, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 23.614679558685527, -125.67929763461261, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 27.682260372338536, -252.91411242260202, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 69.03280546532115, -187.45663368082634, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, -0.8817672059880535, -1.1487814036874646, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0}, 4, {-0.0664624687654353, 0.0664624687654353, -0.0664624687654353, 0.0664624687654353, -0.07552553271991554, 0.07552553265607374, -0.07552553266318873, 0.07552553271280055}, {0.5888603167455941, 0.12609118528786567, 2.0744179085213514, 1.2780223338113164, 0.5888603167455893, 0.12609118528786212, 2.0744179211670852, 1.2780223338113155, 0.005404527037555199, -0.5888603167455941, -0.12609118528786567, -2.0744179085213514, -1.2780223338113164, -0.5888603167455893, -0.12609118528786212, -2.0744179211670852, -1.2780223338113155, -0.005404527037555199});
  bassy::panic_recovery_scope recover;
  auto s = solve(p, {0.0, 0.0, 0.5888603167455941, 0.12609118528786567, 2.0744179085213514, 1.2780223338113164, 0.5888603167455893, 0.12609118528786212, 2.0744179211670852, 1.2780223338113155, 0.005404527037555199});
  // Multipliers of about 60 on normals of unit size: the gradient's
  // residual is rounding of terms of 1e2, far below 1e-9 of the scale.
  expect_kkt_point(p, s, 1e-9);
}
} // namespace
} // namespace telka::prgq
