/*
 * Checks the multinomial logistic link, from its loss up to fourth derivatives, class slices and
 * contractions with directions. A point bundles predictors, targets and a workspace; the workspace
 * must be recomputed after the predictors or the active list change, and the derivative calls then
 * read from it. Operations wrap link calls behind a flat output, so that one helper can
 * differentiate any of them numerically and compare the result with the next order. Parameterized
 * fixtures repeat this over full and sparse active lists, with and without a reference class, and
 * single tests pin down edge cases and exact values.
 */
#include "model/loss_link/multinomial_logistic_loss_link.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "n_array/n_array.hpp"
#include "testing/finite_difference.hpp"

namespace telka::mdll {
namespace {

using link_type = multinomial_logistic_loss_link;

// Bound for comparisons with numerical Jacobians. Comparisons between two closed-form results use
// much tighter bounds, so the two kinds should not share this constant.
constexpr double tolerance = 1e-7;

// One predictor point of a link: eta (a x n) for the active classes, the
// targets and the workspace computed there.
struct point {
  // Not owned: the link must outlive the point.
  link_type const* link;
  // Entry j is the class whose predictor is row j of eta. The order is free, so row numbers and
  // class numbers differ in general.
  std::vector<long> active;
  n_array<double, 2> eta;
  n_array<double, 1> y;
  std::unique_ptr<loss_link_workspace> workspace;

  long a() const { return eta.rows(); }
  long n() const { return eta.columns(); }
  // Symmetric pairs of rows are stored once, as an upper triangle: 3 active rows give 3 * 4 / 2 =
  // 6 packed rows.
  long packed() const { return a() * (a() + 1) / 2; }
  // Must run after each change of eta or active, because the link reads its probabilities from the
  // workspace and would otherwise mix old and new values. A failing ASSERT leaves just this
  // method; the caller carries on.
  void compute() {
    n_array<long, 1> list(static_cast<long>(active.size()));
    for (long j = 0; j < list.size(); ++j) list[j] = active[j];
    ASSERT_TRUE(link->compute_workspace(eta.cview(), list.cview(), workspace.get()));
  }
};

point make_point(link_type const& link, std::vector<long> active, std::vector<double> targets, unsigned seed) {
  // The initializers follow the member order of point. The sizes below are taken from p.active,
  // since the parameter has been moved from.
  point p{&link, std::move(active), {}, {}, link.make_workspace(static_cast<long>(targets.size()))};
  long a = static_cast<long>(p.active.size()), n = static_cast<long>(targets.size());
  p.eta.resize(a, n);
  // Deterministic, distinct predictor values in (-1.5, 1.5).
  for (long k = 0; k < a * n; ++k) p.eta[k] = std::sin(1.7 * static_cast<double>(k + 1) + seed) * 1.5;
  p.y.resize(n);
  for (long i = 0; i < n; ++i) p.y[i] = targets[static_cast<std::size_t>(i)];
  p.compute();
  return p;
}

// An operation of the link at a point, written into a flat output.
using operation = std::function<void(point const&, n_array_view<double, 1>)>;

// The Jacobian of an operation with respect to a common shift of each
// predictor row over all samples: since samples are independent, column j
// holds the derivative of every output with respect to eta[j, i] of its own
// sample i.
n_array<double, 2> row_shift_jacobian(point const& base, operation const& op, long outputs) {
  // Differentiating at shift 0 needs one input per active row instead of one per row and sample.
  // With 3 rows and 5 samples that is 3 inputs, not 15.
  n_array<double, 1> zero(shape<1>{base.a()}, 0.0);
  auto f = [&](n_array_view<double const, 1> shift, n_array_view<double, 1> out) {
    // Each evaluation builds its own point from the base predictors, so shifts do not add up, and
    // its own workspace, so the one in base stays valid for the analytic derivatives it is
    // compared with.
    point q{base.link, base.active, base.eta, base.y, base.link->make_workspace(base.n())};
    for (long i = 0; i < q.n(); ++i)
      for (long j = 0; j < q.a(); ++j) q.eta(j, i) += shift(j);
    // The workspace is new and the predictors were just shifted, so it has to be filled before the
    // operation reads it.
    q.compute();
    op(q, out);
  };
  return testkit::jacobian(f, zero.cview(), outputs, 1e-5);
}

n_array<double, 1> evaluate(point const& p, operation const& op, long outputs) {
  // NaN fails each comparison made with it, so an entry the operation does not write, or an
  // operation that stops at its ASSERT, shows up as a test failure.
  n_array<double, 1> out(shape<1>{outputs}, std::nan(""));
  op(p, out.view());
  return out;
}

// Row of the pair (j, k) in the packed upper triangle, which runs (0,0), (0,1), ..., (0,a-1),
// (1,1) and so on. For a = 3 the pair (1,2) is at 1 * 3 - 0 + 1 = 4 and (2,2) at 2 * 3 - 1 + 0 =
// 5. The swap gives (k, j) the same row.
long packed_row(long a, long j, long k) {
  if (j > k) std::swap(j, k);
  return j * a - j * (j - 1) / 2 + (k - j);
}

operation value_op() {
  return [](point const& p, n_array_view<double, 1> out) {
    ASSERT_TRUE(p.link->compute_value_vector(p.workspace.get(), p.y.cview(), p.eta.cview(), out));
  };
}
operation derivative1_op() {
  return [](point const& p, n_array_view<double, 1> out) {
    // A matrix view over the flat output, so nothing is copied. The row index runs fastest: row j
    // of sample i is out[j + a * i], the indexing the tests rely on.
    n_array_view<double, 2> m(out.data(), p.a(), p.n());
    ASSERT_TRUE(p.link->compute_derivative1_matrix(p.workspace.get(), p.y.cview(), p.eta.cview(), m));
  };
}
operation derivative2_op() {
  return [](point const& p, n_array_view<double, 1> out) {
    n_array_view<double, 2> m(out.data(), p.packed(), p.n());
    ASSERT_TRUE(p.link->compute_derivative2_matrix(p.workspace.get(), p.y.cview(), p.eta.cview(), m));
  };
}
// The indexes are rows of eta, not class numbers; the slice operations further down take a class
// instead. They are captured by value because the returned operation outlives this call.
operation derivative3_op(long a1, long a2, long a3) {
  return [=](point const& p, n_array_view<double, 1> out) {
    ASSERT_TRUE(p.link->compute_derivative3_vector(p.workspace.get(), p.y.cview(), p.eta.cview(), a1, a2, a3, out));
  };
}
operation derivative4_op(long a1, long a2, long a3, long a4) {
  return [=](point const& p, n_array_view<double, 1> out) {
    ASSERT_TRUE(
        p.link->compute_derivative4_vector(p.workspace.get(), p.y.cview(), p.eta.cview(), a1, a2, a3, a4, out));
  };
}
// Here c is a class number and may name a class that is missing from the active list.
operation slice1_op(long c) {
  return [=](point const& p, n_array_view<double, 1> out) {
    ASSERT_TRUE(p.link->compute_derivative1_slice_vector(p.workspace.get(), p.y.cview(), p.eta.cview(), c, out));
  };
}
operation slice2_op(long c) {
  return [=](point const& p, n_array_view<double, 1> out) {
    n_array_view<double, 2> m(out.data(), p.a(), p.n());
    ASSERT_TRUE(p.link->compute_derivative2_slice_matrix(p.workspace.get(), p.y.cview(), p.eta.cview(), c, m));
  };
}
// The fixed class takes one of the three derivative indexes, and the remaining two are a symmetric
// pair of active rows, hence the packed row count.
operation slice3_op(long c) {
  return [=](point const& p, n_array_view<double, 1> out) {
    n_array_view<double, 2> m(out.data(), p.packed(), p.n());
    ASSERT_TRUE(p.link->compute_derivative3_slice_matrix(p.workspace.get(), p.y.cview(), p.eta.cview(), c, m));
  };
}

// Links and active lists every derivative check runs over: full and sparse
// computations, with and without a reference class.
struct link_case {
  // K classes, the last F of which are reference classes without a predictor row, so active may
  // hold classes 0 to K - F - 1. Targets may name any of the K classes, including reference and
  // inactive ones.
  long K, F;
  std::vector<long> active;
  std::vector<double> targets;
};

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of link_case.
void PrintTo(link_case const& c, std::ostream* out) {
  *out << "K = " << c.K << ", F = " << c.F << ", " << c.active.size() << " active rows";
}

// Full lists, an unsorted one ({3, 0, 4}), and short ones whose targets also fall on inactive
// classes. In {5, 1, {2, 0}} the target 4 is the reference class, while 1 and 3 are inactive.
std::vector<link_case> derivative_cases() {
  return {
      {4, 0, {0, 1, 2, 3}, {0, 3, 1, 2, 2}},
      {4, 1, {0, 1, 2}, {3, 0, 2, 1, 3}},
      {5, 0, {3, 0, 4}, {1, 3, 0, 4, 2}},
      {5, 1, {2, 0}, {4, 2, 1, 0, 3}},
      {3, 0, {1}, {0, 1, 2}},
  };
}

class multinomial_derivative : public ::testing::TestWithParam<link_case> {
protected:
  void SetUp() override {
    auto const& c = GetParam();
    // The link comes first because the point keeps its address and asks it for a workspace.
    link = std::make_unique<link_type>(c.K, c.F);
    p = std::make_unique<point>(make_point(*link, c.active, c.targets, 3));
  }
  // Declared before p, so it is destroyed after the point that refers to it.
  std::unique_ptr<link_type> link;
  std::unique_ptr<point> p;
};

TEST_P(multinomial_derivative, first_derivatives_are_the_gradient_of_the_value) {
  long a = p->a(), n = p->n();
  // Each sample has one loss, so J has n rows, and J(i, j) is the slope of the loss of sample i in
  // its own predictor j.
  auto J = row_shift_jacobian(*p, value_op(), n);
  auto d1 = evaluate(*p, derivative1_op(), a * n);
  for (long i = 0; i < n; ++i)
    for (long j = 0; j < a; ++j) EXPECT_NEAR(J(i, j), d1[j + a * i], tolerance) << "sample " << i << " row " << j;
}

TEST_P(multinomial_derivative, second_derivatives_are_the_jacobian_of_the_first) {
  long a = p->a(), n = p->n(), g = p->packed();
  auto J = row_shift_jacobian(*p, derivative1_op(), a * n);
  auto d2 = evaluate(*p, derivative2_op(), g * n);
  auto diagonal = evaluate(
      *p,
      [](point const& q, n_array_view<double, 1> out) {
        n_array_view<double, 2> m(out.data(), q.a(), q.n());
        ASSERT_TRUE(q.link->compute_derivative2_diagonal_matrix(q.workspace.get(), q.y.cview(), q.eta.cview(), m));
      },
      a * n);
  for (long i = 0; i < n; ++i)
    for (long j = 0; j < a; ++j) {
      // Running k over all rows, not just k >= j, checks both halves of the numerical Jacobian
      // against the single packed entry, and thereby its symmetry.
      for (long k = 0; k < a; ++k) EXPECT_NEAR(J(j + a * i, k), d2[packed_row(a, j, k) + g * i], tolerance);
      // The diagonal comes from a separate call, but must match the packed pairs (j, j) to within
      // a few units in the last place.
      EXPECT_DOUBLE_EQ(diagonal[j + a * i], d2[packed_row(a, j, j) + g * i]);
    }
}

TEST_P(multinomial_derivative, third_derivatives_are_the_jacobian_of_the_second) {
  long a = p->a(), n = p->n(), g = p->packed();
  // One Jacobian serves all index triples: its row selects the packed pair (j, k) and the sample,
  // its column the third index l.
  auto J = row_shift_jacobian(*p, derivative2_op(), g * n);
  for (long j = 0; j < a; ++j)
    for (long k = j; k < a; ++k)
      for (long l = 0; l < a; ++l) {
        auto d3 = evaluate(*p, derivative3_op(j, k, l), n);
        for (long i = 0; i < n; ++i)
          EXPECT_NEAR(J(packed_row(a, j, k) + g * i, l), d3[i], tolerance) << j << k << l << " sample " << i;
      }
}

TEST_P(multinomial_derivative, fourth_derivatives_are_the_jacobian_of_the_third) {
  long a = p->a(), n = p->n();
  // All orderings of the indexes are tried, not just sorted ones, so an implementation that
  // mishandles repeated or permuted indexes is caught. With 4 active rows this makes 64 Jacobians
  // and 256 fourth derivatives.
  for (long j = 0; j < a; ++j)
    for (long k = 0; k < a; ++k)
      for (long l = 0; l < a; ++l) {
        auto J = row_shift_jacobian(*p, derivative3_op(j, k, l), n);
        for (long m = 0; m < a; ++m) {
          auto d4 = evaluate(*p, derivative4_op(j, k, l, m), n);
          for (long i = 0; i < n; ++i)
            EXPECT_NEAR(J(i, m), d4[i], tolerance) << j << k << l << m << " sample " << i;
        }
      }
}

TEST_P(multinomial_derivative, slices_are_the_derivatives_with_respect_to_one_class) {
  // The same point computed with every predictor class active, the classes
  // missing from the active list at predictor 0: a slice for class c is the
  // derivative with respect to that class's row there.
  auto const& c = GetParam();
  long a = p->a(), n = p->n(), D = c.K - c.F;
  std::vector<long> all;
  for (long k = 0; k < D; ++k) all.push_back(k);
  // The predictors generated here are replaced below; the call serves to set the sizes, the
  // targets and the workspace.
  point full = make_point(*link, all, c.targets, 0);
  full.eta = 0.0;
  // Moves row j to the row of its class. For the active list {3, 0, 4}, row 0 of p becomes row 3
  // of the full point, and the rows of classes 1 and 2 keep 0.
  for (long j = 0; j < a; ++j)
    for (long i = 0; i < n; ++i) full.eta(c.active[static_cast<std::size_t>(j)], i) = p->eta(j, i);
  // Refreshes the workspace, which still describes the predictors that make_point generated.
  full.compute();
  long g = full.packed();
  auto full_d1 = evaluate(full, derivative1_op(), D * n);
  auto full_d2 = evaluate(full, derivative2_op(), g * n);
  for (long cls = 0; cls < D; ++cls) {
    auto s1 = evaluate(*p, slice1_op(cls), n);
    auto s2 = evaluate(*p, slice2_op(cls), a * n);
    auto s3 = evaluate(*p, slice3_op(cls), p->packed() * n);
    for (long i = 0; i < n; ++i) {
      EXPECT_NEAR(s1[i], full_d1[cls + D * i], 1e-14) << "class " << cls;
      for (long j = 0; j < a; ++j) {
        // The slice is indexed by active row and the full matrix by class, so j has to be
        // translated before the two are compared.
        long row = c.active[static_cast<std::size_t>(j)];
        // Both sides are closed forms at equivalent points, so rounding alone separates them and
        // the bound can be far below the finite-difference one.
        EXPECT_NEAR(s2[j + a * i], full_d2[packed_row(D, cls, row) + g * i], 1e-14) << "class " << cls;
      }
    }
    // The third-derivative slice is the Jacobian of the second-derivative
    // slice in the active rows.
    auto J = row_shift_jacobian(*p, slice2_op(cls), a * n);
    // J differentiates entry j of the slice by active row k, which is the third derivative in
    // (cls, j, k). The slice stores the pairs (j, k) and (k, j) once, and both are compared.
    for (long i = 0; i < n; ++i)
      for (long j = 0; j < a; ++j)
        for (long k = 0; k < a; ++k)
          EXPECT_NEAR(J(j + a * i, k), s3[packed_row(a, j, k) + p->packed() * i], tolerance) << "class " << cls;
  }
}

TEST_P(multinomial_derivative, full_first_derivatives_cover_every_class) {
  auto const& c = GetParam();
  long n = p->n(), K = c.K;
  n_array<double, 2> full(shape<2>{K, n}, std::nan(""));
  ASSERT_TRUE(link->compute_full_derivative1_matrix(p->workspace.get(), p->y.cview(), p->eta.cview(), full.view()));
  // The downcast relies on the workspace having been made by a multinomial link, as make_point
  // does.
  auto const& w = static_cast<multinomial_logistic_loss_link_workspace const&>(*p->workspace);
  for (long i = 0; i < n; ++i) {
    double sum = 0.0;
    for (long k = 0; k < K; ++k) {
      // Classes below K - F have a slice of their own, whether active or not. Reference classes
      // have none, so their expected value is built from the shared probability minus 1 where the
      // class is the target.
      if (k < K - c.F) {
        auto s1 = evaluate(*p, slice1_op(k), n);
        EXPECT_DOUBLE_EQ(full(k, i), s1[i]);
      } else {
        EXPECT_DOUBLE_EQ(full(k, i), w.shared_probability(i) - (p->y[i] == k ? 1.0 : 0.0));
      }
      sum += full(k, i);
    }
    // The probabilities of all K classes sum to one, the indicators to one.
    EXPECT_NEAR(sum, 0.0, 1e-15);
  }
}

// A case added to derivative_cases runs through each test of this fixture.
INSTANTIATE_TEST_SUITE_P(links, multinomial_derivative, ::testing::ValuesIn(derivative_cases()));

// Predictor points for the contractions: K classes of which F reference
// classes, the active rows, and per sample the class probabilities shaped by
// its predictors (even, one class dominant, one class almost impossible,
// spread out).
struct contraction_case {
  // No targets are needed: the target enters the loss linearly, so it drops out of all derivatives
  // from the second order on, which are the ones these tests compare.
  long K, F;
  std::vector<long> active;
};

void PrintTo(contraction_case const& c, std::ostream* out) {
  *out << "K = " << c.K << ", F = " << c.F << ", " << c.active.size() << " active rows";
}

// Covers one to ten active rows, with unsorted sparse lists such as {7, 1, 4, 2} next to the full
// ones. In {2, 1, {0}} a single row faces the reference class.
std::vector<contraction_case> contraction_cases() {
  return {
      {2, 0, {0, 1}}, {2, 1, {0}},          {3, 0, {0, 1, 2}},
      {3, 1, {0, 1}}, {3, 0, {2, 0}},       {10, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {10, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8}}, {10, 0, {7, 1, 4, 2}},
  };
}

// Tied to make_contraction_point, which fills exactly the sample columns 0 to 4 by hand. A larger
// count would leave columns of eta unset.
constexpr long contraction_samples = 5;
constexpr long contraction_directions = 2;

point make_contraction_point(link_type const& link, contraction_case const& c) {
  long a = static_cast<long>(c.active.size()), n = contraction_samples;
  point p{&link, c.active, n_array<double, 2>(a, n), {}, link.make_workspace(n)};
  // Class 0 is valid for each link, and the choice does not affect the derivatives compared here.
  p.y = n_array<double, 1>(shape<1>{n}, 0.0);
  for (long j = 0; j < a; ++j) {
    p.eta(j, 0) = 0.0;
    // exp(9) is about 8100, so the first row takes nearly all the probability and the derivatives
    // of this sample nearly vanish.
    p.eta(j, 1) = j == 0 ? 9.0 : 0.1 * static_cast<double>(j);
    // exp(-30) is about 1e-13, which makes the last row almost impossible without underflowing.
    p.eta(j, 2) = j == a - 1 ? -30.0 : 0.3 * std::cos(static_cast<double>(j));
    p.eta(j, 3) = 2.5 * std::sin(2.1 * static_cast<double>(j) + 0.4);
    p.eta(j, 4) = -4.0 + 0.7 * static_cast<double>(j);
  }
  p.compute();
  return p;
}

// Directions are indexed by active row, direction and sample, so each sample has its own. The
// values are deterministic, which keeps failures reproducible.
n_array<double, 3> contraction_directions_of(long a) {
  n_array<double, 3> v(shape<3>{a, contraction_directions, contraction_samples});
  for (long k = 0; k < v.size(); ++k) v.data()[k] = 1.5 * std::cos(0.9 * static_cast<double>(k) + 0.2);
  return v;
}

class multinomial_contraction : public ::testing::TestWithParam<contraction_case> {
protected:
  void SetUp() override {
    auto const& c = GetParam();
    link = std::make_unique<link_type>(c.K, c.F);
    p = std::make_unique<point>(make_contraction_point(*link, c));
    v = contraction_directions_of(p->a());
  }
  long g() const { return p->packed(); }
  static constexpr long r = contraction_directions;
  // Unordered pairs of directions, including a direction with itself: 2 directions give the 3
  // pairs (0,0), (0,1) and (1,1), in the order of packed_row.
  static constexpr long f = r * (r + 1) / 2;
  std::unique_ptr<link_type> link;
  std::unique_ptr<point> p;
  n_array<double, 3> v;
};

TEST_P(multinomial_contraction, closed_forms_agree_with_the_sums_of_link_derivatives) {
  long n = p->n();
  n_array<double, 3> d3(shape<3>{g(), r, n}), d3_general(shape<3>{g(), r, n});
  n_array<double, 3> d4(shape<3>{g(), f, n}), d4_general(shape<3>{g(), f, n});
  auto const& base = static_cast<multilinear_loss_link const&>(*link);
  auto* w = p->workspace.get();
  ASSERT_TRUE(link->compute_derivative3_contraction(w, p->y.cview(), p->eta.cview(), v.cview(), d3.view()));
  // The qualified name calls the base class implementation directly. A plain call through the base
  // reference could dispatch to the override and compare the closed form with itself.
  ASSERT_TRUE(base.multilinear_loss_link::compute_derivative3_contraction(w, p->y.cview(), p->eta.cview(), v.cview(),
                                                                          d3_general.view()));
  ASSERT_TRUE(link->compute_derivative4_contraction(w, p->y.cview(), p->eta.cview(), v.cview(), d4.view()));
  ASSERT_TRUE(base.multilinear_loss_link::compute_derivative4_contraction(w, p->y.cview(), p->eta.cview(), v.cview(),
                                                                          d4_general.view()));
  for (long k = 0; k < d3.size(); ++k) EXPECT_NEAR(d3.data()[k], d3_general.data()[k], 1e-14) << "entry " << k;
  for (long k = 0; k < d4.size(); ++k) EXPECT_NEAR(d4.data()[k], d4_general.data()[k], 1e-14) << "entry " << k;
  // The sample with one dominant class has all its derivatives near zero,
  // the others do not: the comparison is not between zeros.
  double largest = 0.0;
  // The fourth-order entries are the ones searched, and a single one above 1e-2 is enough to show
  // that real values were compared.
  for (long k = 0; k < d4.size(); ++k) largest = std::max(largest, std::fabs(d4.data()[k]));
  EXPECT_GT(largest, 1e-2);
}

TEST_P(multinomial_contraction, contractions_are_directional_derivatives_of_the_order_below) {
  long n = p->n(), a = p->a();
  // The point moved by h along direction t, in every sample.
  auto moved = [&](long t, double h) {
    point q{p->link, p->active, p->eta, p->y, link->make_workspace(n)};
    for (long i = 0; i < n; ++i)
      for (long j = 0; j < a; ++j) q.eta(j, i) += h * v(j, t, i);
    q.compute();
    return q;
  };
  n_array<double, 3> d3(shape<3>{g(), r, n}), d4(shape<3>{g(), f, n});
  ASSERT_TRUE(link->compute_derivative3_contraction(p->workspace.get(), p->y.cview(), p->eta.cview(), v.cview(),
                                                    d3.view()));
  ASSERT_TRUE(link->compute_derivative4_contraction(p->workspace.get(), p->y.cview(), p->eta.cview(), v.cview(),
                                                    d4.view()));
  // A central difference has a truncation error of order h * h = 1e-10, while a much smaller h
  // would enlarge the rounding error in the difference. Both stay below the 1e-8 allowed below.
  double h = 1e-5;
  for (long t = 0; t < r; ++t) {
    auto up = moved(t, h), down = moved(t, -h);
    auto d2_up = evaluate(up, derivative2_op(), g() * n), d2_down = evaluate(down, derivative2_op(), g() * n);
    // The contractions at the moved points use the same v, so the point alone changes and the
    // difference measures one further derivative.
    n_array<double, 3> d3_up(shape<3>{g(), r, n}), d3_down(shape<3>{g(), r, n});
    ASSERT_TRUE(
        link->compute_derivative3_contraction(up.workspace.get(), up.y.cview(), up.eta.cview(), v.cview(), d3_up.view()));
    ASSERT_TRUE(link->compute_derivative3_contraction(down.workspace.get(), down.y.cview(), down.eta.cview(),
                                                      v.cview(), d3_down.view()));
    for (long i = 0; i < n; ++i)
      for (long row = 0; row < g(); ++row) {
        // Contracting the third derivative with direction t is the rate of change of the packed
        // second derivatives along t.
        EXPECT_NEAR(d3(row, t, i), (d2_up[row + g() * i] - d2_down[row + g() * i]) / (2 * h), 1e-8)
            << "sample " << i << " row " << row << " direction " << t;
        // The third-order contraction with s, differenced along t, gives the fourth-order
        // contraction with both. As the pair is symmetric, s <= t suffices; (0, 1) is column 0 * 2
        // + 1 = 1 and (1, 1) column 2.
        for (long s = 0; s <= t; ++s)
          EXPECT_NEAR(d4(row, packed_row(r, s, t), i),
                      (d3_up(row, s, i) - d3_down(row, s, i)) / (2 * h), 1e-8)
              << "sample " << i << " row " << row << " directions " << s << t;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(links, multinomial_contraction, ::testing::ValuesIn(contraction_cases()));

TEST(multinomial_logistic_loss_link, probabilities_of_a_full_computation_without_reference_class_sum_to_one) {
  link_type link(4, 0);
  auto p = make_point(link, {0, 1, 2, 3}, {0, 1, 2, 3, 0, 1}, 7);
  auto const& w = static_cast<multinomial_logistic_loss_link_workspace const&>(*p.workspace);
  // With all classes active and no reference class there is no shared probability to store, so the
  // matrix has just the 4 class rows.
  EXPECT_EQ(w.probability_matrix().rows(), 4);
  for (long i = 0; i < p.n(); ++i) {
    double s = 0.0;
    for (long j = 0; j < 4; ++j) s += w.probability(j, i);
    EXPECT_NEAR(s, 1.0, 1e-15);
  }
  // And the full first derivatives are the first derivatives.
  n_array<double, 2> full(4, p.n()), d1(4, p.n());
  ASSERT_TRUE(link.compute_full_derivative1_matrix(p.workspace.get(), p.y.cview(), p.eta.cview(), full.view()));
  ASSERT_TRUE(link.compute_derivative1_matrix(p.workspace.get(), p.y.cview(), p.eta.cview(), d1.view()));
  // No tolerance: with all classes present the two calls must return identical numbers.
  for (long k = 0; k < full.size(); ++k) EXPECT_EQ(full[k], d1[k]);
}

TEST(multinomial_logistic_loss_link, value_is_the_cross_entropy) {
  link_type link(3, 0);
  auto p = make_point(link, {0, 1, 2}, {2, 0}, 1);
  n_array<double, 1> value(2);
  ASSERT_TRUE(link.compute_value_vector(p.workspace.get(), p.y.cview(), p.eta.cview(), value.view()));
  for (long i = 0; i < 2; ++i) {
    // Recomputes the normalizer without shifting, which is harmless here because make_point keeps
    // the predictors within 1.5 of zero.
    double z = std::exp(p.eta(0, i)) + std::exp(p.eta(1, i)) + std::exp(p.eta(2, i));
    long t = static_cast<long>(p.y[i]);
    EXPECT_NEAR(value[i], -std::log(std::exp(p.eta(t, i)) / z), 1e-14);
  }
}

// With no active row each of the 3 classes has predictor 0, so Z = 3, the loss is log 3 and each
// probability is 1/3.
TEST(multinomial_logistic_loss_link, predictors_without_rows_give_log_k) {
  link_type link(3, 0);
  auto workspace = link.make_workspace(2);
  n_array<double, 2> eta(0, 2);
  n_array<long, 1> none(shape<1>{0});
  n_array<double, 1> y{0.0, 2.0};
  ASSERT_TRUE(link.compute_workspace(eta.cview(), none.cview(), workspace.get()));
  auto const& w = static_cast<multinomial_logistic_loss_link_workspace const&>(*workspace);
  // The one row is the probability shared by the inactive classes.
  ASSERT_EQ(w.probability_matrix().rows(), 1);
  n_array<double, 1> value(2), slice(2);
  ASSERT_TRUE(link.compute_value_vector(workspace.get(), y.cview(), eta.cview(), value.view()));
  // Neither target is class 1, so no 1 is subtracted and the slice is the bare probability.
  ASSERT_TRUE(link.compute_derivative1_slice_vector(workspace.get(), y.cview(), eta.cview(), 1, slice.view()));
  for (long i = 0; i < 2; ++i) {
    EXPECT_EQ(w.log_normalizer(i), std::log(3.0));
    EXPECT_EQ(w.probability_matrix()(0, i), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(value[i], std::log(3.0));
    EXPECT_DOUBLE_EQ(slice[i], 1.0 / 3.0);
  }
}

TEST(multinomial_logistic_loss_link, reference_class_has_no_row_of_its_own) {
  link_type link(3, 1);
  ASSERT_EQ(link.domain_extent(), 2);
  auto workspace = link.make_workspace(2);
  n_array<double, 2> eta(2, 2);
  eta(0, 0) = 0.3, eta(1, 0) = -0.4, eta(0, 1) = 1.1, eta(1, 1) = 0.2;
  n_array<double, 1> y{2.0, 0.0};
  // Without an active list, row j of eta belongs to class j, and there must be a row for each of
  // the domain_extent() classes.
  ASSERT_TRUE(link.compute_workspace(eta.cview(), workspace.get()));
  auto const& w = static_cast<multinomial_logistic_loss_link_workspace const&>(*workspace);
  EXPECT_EQ(w.probability_matrix().rows(), 2);
  n_array<double, 1> value(2);
  n_array<double, 2> d1(2, 2), full(3, 2);
  ASSERT_TRUE(link.compute_value_vector(workspace.get(), y.cview(), eta.cview(), value.view()));
  ASSERT_TRUE(link.compute_derivative1_matrix(workspace.get(), y.cview(), eta.cview(), d1.view()));
  ASSERT_TRUE(link.compute_full_derivative1_matrix(workspace.get(), y.cview(), eta.cview(), full.view()));
  // The reference class has predictor 0 and adds exp(0) = 1 to the normalizer.
  double z0 = std::exp(0.3) + std::exp(-0.4) + 1.0;
  // Sample 0 is of the reference class.
  EXPECT_DOUBLE_EQ(value[0], std::log(z0));
  // The target of sample 0 is class 2, which has no row here, so rows 0 and 1 have nothing
  // subtracted. The indicator appears in the full matrix instead, as 1 / z0 - 1.
  EXPECT_DOUBLE_EQ(d1(0, 0), w.probability(0, 0));
  EXPECT_DOUBLE_EQ(d1(1, 0), w.probability(1, 0));
  EXPECT_DOUBLE_EQ(full(2, 0), 1.0 / z0 - 1.0);
  // Sample 1 has target 0, so its reference entry is the shared probability itself.
  EXPECT_DOUBLE_EQ(full(2, 1), w.shared_probability(1));
  EXPECT_NEAR(w.probability(0, 0), std::exp(0.3) / z0, 1e-16);
}

TEST(multinomial_logistic_loss_link, a_single_reference_class_has_no_predictor_row) {
  // One class under the reference-class link: D = 0, the probability matrix
  // has no row, and the shared probability comes from the normalizers.
  link_type link(1, 1);
  ASSERT_EQ(link.domain_extent(), 0);
  auto workspace = link.make_workspace(3);
  n_array<double, 2> eta(0, 3);
  n_array<double, 1> y{0.0, 0.0, 0.0};
  ASSERT_TRUE(link.compute_workspace(eta.cview(), workspace.get()));
  auto const& w = static_cast<multinomial_logistic_loss_link_workspace const&>(*workspace);
  EXPECT_EQ(w.probability_matrix().rows(), 0);
  n_array<double, 1> value(3);
  n_array<double, 2> full(1, 3);
  ASSERT_TRUE(link.compute_value_vector(workspace.get(), y.cview(), eta.cview(), value.view()));
  ASSERT_TRUE(link.compute_full_derivative1_matrix(workspace.get(), y.cview(), eta.cview(), full.view()));
  // The single class has probability 1, so the loss is log 1 = 0 and the derivative 1 - 1 = 0,
  // both without rounding.
  for (long i = 0; i < 3; ++i) {
    EXPECT_EQ(value[i], 0.0);
    EXPECT_EQ(full(0, i), 0.0);
  }
}

TEST(multinomial_logistic_loss_link, sparse_computation_maps_classes_to_rows) {
  link_type link(3, 0);
  auto workspace = link.make_workspace(2);
  n_array<double, 2> eta(2, 2);
  eta(0, 0) = 0.5, eta(1, 0) = -0.25, eta(0, 1) = -1.0, eta(1, 1) = 0.75;
  // Row 0 belongs to class 2 and row 1 to class 0. Class 1 is inactive and maps to the extra row
  // 2, which holds the shared probability, hence three matrix rows for two predictors.
  n_array<long, 1> active{2L, 0L};
  n_array<double, 1> y{1.0, 2.0};
  ASSERT_TRUE(link.compute_workspace(eta.cview(), active.cview(), workspace.get()));
  auto const& w = static_cast<multinomial_logistic_loss_link_workspace const&>(*workspace);
  EXPECT_EQ(w.row_of(0), 1);
  EXPECT_EQ(w.row_of(1), 2);
  EXPECT_EQ(w.row_of(2), 0);
  ASSERT_EQ(w.probability_matrix().rows(), 3);
  n_array<double, 1> slice(2);
  ASSERT_TRUE(link.compute_derivative1_slice_vector(workspace.get(), y.cview(), eta.cview(), 1, slice.view()));
  for (long i = 0; i < 2; ++i) {
    // The added 1 is exp(0) for the inactive class 1.
    double z = std::exp(eta(0, i)) + std::exp(eta(1, i)) + 1.0;
    EXPECT_DOUBLE_EQ(w.log_normalizer(i), std::log(z));
    EXPECT_DOUBLE_EQ(w.probability_matrix()(2, i), 1.0 / z);
    // For sample 0 the target is the inactive class itself, so its slice is 1 / z - 1, while
    // sample 1 keeps 1 / z.
    EXPECT_DOUBLE_EQ(slice[i], 1.0 / z - (y[i] == 1.0 ? 1.0 : 0.0));
  }
}

TEST(multinomial_logistic_loss_link, diagonal_third_and_fourth_derivatives_are_cumulants) {
  link_type link(4, 0);
  auto p = make_point(link, {0, 1, 2, 3}, {0, 1, 2}, 5);
  auto const& w = static_cast<multinomial_logistic_loss_link_workspace const&>(*p.workspace);
  for (long j = 0; j < 4; ++j) {
    auto d3 = evaluate(p, derivative3_op(j, j, j), 3);
    auto d4 = evaluate(p, derivative4_op(j, j, j, j), 3);
    for (long i = 0; i < 3; ++i) {
      double q = w.probability(j, i);
      // Third and fourth cumulants of an indicator that is 1 with probability q. At q = 0.5 they
      // are 0.5 - 0.75 + 0.25 = 0 and 0.5 - 1.75 + 1.5 - 0.375 = -0.125.
      EXPECT_NEAR(d3[i], q - 3 * q * q + 2 * q * q * q, 1e-15);
      EXPECT_NEAR(d4[i], q - 7 * q * q + 12 * q * q * q - 6 * q * q * q * q, 1e-15);
    }
  }
}

TEST(multinomial_logistic_loss_link, targets_that_are_not_class_indexes_make_the_point_undefined) {
  link_type link(3, 0);
  // Sign targets (-1), an index past the classes, and NaN.
  for (double bad : {-1.0, 3.0, std::nan("")}) {
    // Sample 0 is valid, so one bad target is enough to make a whole call return false. The
    // workspace is still computed, since it does not depend on the targets.
    auto p = make_point(link, {0, 1, 2}, {0.0, bad}, 2);
    n_array<double, 1> v(2);
    n_array<double, 2> m(3, 2), full(3, 2);
    EXPECT_FALSE(link.compute_value_vector(p.workspace.get(), p.y.cview(), p.eta.cview(), v.view()));
    EXPECT_FALSE(link.compute_derivative1_matrix(p.workspace.get(), p.y.cview(), p.eta.cview(), m.view()));
    EXPECT_FALSE(link.compute_derivative1_slice_vector(p.workspace.get(), p.y.cview(), p.eta.cview(), 0, v.view()));
    EXPECT_FALSE(link.compute_full_derivative1_matrix(p.workspace.get(), p.y.cview(), p.eta.cview(), full.view()));
  }
  // A fraction truncates toward zero.
  auto p = make_point(link, {0, 1, 2}, {-0.5, 2.9}, 2);
  // The same seed and size give the same predictors as p, so the losses can be equal only if -0.5
  // is read as class 0 and 2.9 as class 2.
  auto q = make_point(link, {0, 1, 2}, {0.0, 2.0}, 2);
  auto v = evaluate(p, value_op(), 2);
  auto u = evaluate(q, value_op(), 2);
  EXPECT_EQ(v[0], u[0]);
  EXPECT_EQ(v[1], u[1]);
}

TEST(multinomial_logistic_loss_link, large_margins_are_exact_or_undefined) {
  // The largest predictor is subtracted before the exponentials: predictor
  // points of any finite size are computed exactly, and only a point that
  // is not a number is undefined, never a finite wrong loss.
  link_type link(3, 0);
  n_array<double, 1> y{1.0};
  n_array<double, 1> v(1);
  struct exact_case {
    double eta0, eta1, eta2;
    // The expected loss is log Z - eta1. For (1e5, -1e5, 0) log Z is 1e5 to double precision, so
    // the loss is 1e5 + 1e5 = 2e5.
    double loss;                          // of class 1
    std::array<double, 3> probabilities;  // in 40-digit decimal arithmetic
  };
  // e^800 overflows and e^-744 is subnormal when taken unshifted.
  for (auto c : {exact_case{700.0, 0.0, -700.0, 700.0, {1.0, 0.0, 0.0}},
                 exact_case{800.0, 0.0, 0.0, 800.0, {1.0, 0.0, 0.0}},
                 exact_case{-744.0, -743.5, -745.0, 0.60413060533672827,
                            {0.33149896042409151, 0.54654938726617964, 0.12195165230972886}},
                 exact_case{-800.0, -800.0, -800.0, std::log(3.0), {1.0 / 3, 1.0 / 3, 1.0 / 3}},
                 exact_case{1e5, -1e5, 0.0, 2e5, {1.0, 0.0, 0.0}}}) {
    n_array<double, 2> eta(3, 1);
    eta(0, 0) = c.eta0, eta(1, 0) = c.eta1, eta(2, 0) = c.eta2;
    auto w = link.make_workspace(1);
    ASSERT_TRUE(link.compute_workspace(eta.cview(), w.get())) << c.eta0 << " " << c.eta1;
    ASSERT_TRUE(link.compute_value_vector(w.get(), y.cview(), eta.cview(), v.view()));
    // log Z - eta_1 cancels to within rounding of the predictors' size.
    double size = std::max({1.0, c.loss, std::fabs(c.eta0), std::fabs(c.eta1), std::fabs(c.eta2)});
    EXPECT_NEAR(v[0], c.loss, 2e-16 * size) << c.eta0 << " " << c.eta1;
    auto const& ws = static_cast<multinomial_logistic_loss_link_workspace const&>(*w);
    for (long k = 0; k < 3; ++k) EXPECT_NEAR(ws.probability(k, 0), c.probabilities[k], 1e-15) << c.eta0;
  }
  // Infinity is refused like NaN, because subtracting the largest predictor would form infinity
  // minus infinity. The failure comes from compute_workspace, before any loss is asked for.
  for (double bad : {std::nan(""), HUGE_VAL}) {
    n_array<double, 2> eta(3, 1);
    eta(0, 0) = bad, eta(1, 0) = 0.0, eta(2, 0) = 0.0;
    auto w = link.make_workspace(1);
    EXPECT_FALSE(link.compute_workspace(eta.cview(), w.get())) << bad;
  }
  {
    // With a reference class the normalizer is at least 1: a predictor of
    // -800 is a finite loss of 800 for its own class.
    link_type reference(2, 1);
    n_array<double, 2> eta(1, 1);
    eta(0, 0) = -800.0;
    n_array<double, 1> y0{0.0};
    auto w = reference.make_workspace(1);
    ASSERT_TRUE(reference.compute_workspace(eta.cview(), w.get()));
    ASSERT_TRUE(reference.compute_value_vector(w.get(), y0.cview(), eta.cview(), v.view()));
    // exp(-800) underflows to 0 beside the reference class's 1, so log Z is 0 and the loss is 0 -
    // (-800) = 800.
    EXPECT_EQ(v[0], 800.0);
  }
}

TEST(multinomial_logistic_loss_link, workspace_keeps_its_allocation) {
  link_type link(4, 0);
  auto p = make_point(link, {0, 1, 2, 3}, {0, 1, 2}, 5);
  auto const& w = static_cast<multinomial_logistic_loss_link_workspace const&>(*p.workspace);
  // Remembers the buffer sized for 4 rows. The reference w stays usable because compute refills
  // the same workspace object.
  double const* before = w.probability_matrix().data();
  p.active = {1};
  p.eta.resize(1, 3);
  // The fill follows the resize and precedes compute, which reads the new predictors.
  p.eta = 0.25;
  p.compute();
  EXPECT_EQ(w.probability_matrix().data(), before);
  // One active row plus the shared row of the three inactive classes. That fits in the earlier
  // four rows, so the data pointer must not change.
  EXPECT_EQ(w.probability_matrix().rows(), 2);
}

} // namespace
} // namespace telka::mdll
