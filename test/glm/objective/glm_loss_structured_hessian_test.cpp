// For wide data (n D < m) the inner weight fit of the dense GLM carries its
// Hessian as the sample-space structure and never forms the m x m matrix.
// The oracle is the dense Hessian of the same objective and the dense
// optimizer path (glmtest::dense_path_objective).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "glm/algorithm/sample_space_hessian.hpp"
#include "glm/objective/glm_loss_objective.hpp"
#include "linear_algebra/decomposition.hpp"
#include "glm/support/wide_multinomial_problem.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"
#include "model/regularizer/ridge_regularizer.hpp"
#include "n_array/n_array.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "optimization/algorithm/hessian_properties.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"

namespace telka::glmj {
namespace {

using symmetric = n_array<double, 2, linb::symmetric_structure>;

struct wide_case {
  std::string name;
  glmtest::multinomial_shape shape;
};

// X (p' x n) drawn from one seed for every shape.
n_array<double, 2> make_features(glmtest::multinomial_shape const& shape) {
  std::mt19937_64 rng(31);
  return glmtest::make_multinomial_features(shape, rng);
}

// A ridge classification problem, classes taken in steps of 7.
struct wide_problem {
  n_array<double, 2> x;
  n_array<double, 1> y;
  mdll::multinomial_logistic_loss_link link;
  mdlr::ridge_regularizer ridge;
  glm_loss_objective objective;
  long m;

  explicit wide_problem(wide_case const& c)
      : x(make_features(c.shape)), y(glmtest::make_class_targets(c.shape, 7)),
        link(c.shape.classes, c.shape.reference), ridge(glmtest::make_feature_mapper(c.shape, false)),
        objective(link, ridge, x.cview(), y.cview()), m(ridge.domain_extent()) {}
};

// n D against m = D (p + b) - (F = 0 and b ? 1 : 0), on both sides of the
// switch and at it, both links, with and without bias.
std::vector<wide_case> wide_cases() {
  return {
      {"all rows, bias, nD = m - 2", {3, 0, 6, 6, true}},      // m = 20, nD = 18
      {"all rows, bias, nD = m + 1", {3, 0, 6, 7, true}},      // m = 20, nD = 21
      {"all rows, no bias, nD = m - 3", {3, 0, 7, 6, false}},  // m = 21, nD = 18
      {"all rows, no bias, nD = m", {3, 0, 7, 7, false}},      // m = 21
      {"reference, bias, nD = m - 2", {3, 1, 7, 7, true}},     // m = 16, nD = 14
      {"reference, bias, nD = m", {3, 1, 7, 8, true}},         // m = 16
      {"reference, no bias, nD = m - 2", {3, 1, 9, 8, false}}, // m = 18, nD = 16
      {"reference, no bias, nD = m + 2", {3, 1, 9, 10, false}},
      {"two classes, bias, nD = m - 1", {2, 0, 10, 10, true}}, // m = 21, nD = 20
      {"two classes, bias, nD = m + 1", {2, 0, 10, 11, true}}, // m = 21, nD = 22
      {"wide: three classes, p = 60, n = 9", {3, 0, 60, 9, true}},
      {"wide: reference, p = 40, n = 6", {4, 1, 40, 6, true}},
  };
}

symmetric dense_hessian(wide_problem& w, n_array<double, 1> const& point, n_array<double, 1>& gradient) {
  auto state = w.objective.make_evaluation_state();
  EXPECT_TRUE(w.objective.compute_evaluation_state(point.cview(), state.get()));
  symmetric h(w.m, w.m);
  EXPECT_TRUE(w.objective.compute_gradient_hessian(point.cview(), state.get(), gradient.view(), h.view()));
  return h;
}

double full(symmetric const& h, long i, long j) { return i >= j ? h(i, j) : h(j, i); }

TEST(glm_loss_structured_hessian, structure_answers_as_the_dense_hessian) {
  for (auto const& c : wide_cases()) {
    SCOPED_TRACE(c.name);
    wide_problem w(c);
    w.objective.set_lambda_vector(n_array<double, 1>({1}, 0.6).cview());
    long m = w.m;
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0.3, 2.0);
    n_array<double, 1> point(m), v(m), scale(m);
    for (long j = 0; j < m; ++j) point(j) = 0.3 * normal(rng), v(j) = normal(rng), scale(j) = uniform(rng);
    n_array<double, 1> dense_gradient(m), gradient(m);
    symmetric h = dense_hessian(w, point, dense_gradient);

    auto state = w.objective.make_evaluation_state();
    ASSERT_TRUE(w.objective.compute_evaluation_state(point.cview(), state.get()));
    auto structure = w.objective.compute_gradient_structured_hessian(point.cview(), state.get(), gradient.view());
    ASSERT_NE(structure, nullptr);
    for (long j = 0; j < m; ++j) EXPECT_EQ(gradient(j), dense_gradient(j)) << j;

    n_array<double, 1> diagonal(m), product(m);
    structure->compute_diagonal(diagonal.view());
    structure->multiply_scaled(scale.cview(), v.cview(), product.view());
    double norm1 = 0.0;
    for (long j = 0; j < m; ++j) {
      EXPECT_NEAR(diagonal(j), h(j, j), 1e-12 * std::fabs(h(j, j))) << j;
      double expected = 0.0, magnitude = 0.0, column = 0.0;
      for (long k = 0; k < m; ++k) {
        double hjk = full(h, j, k) / (scale(j) * scale(k));
        expected += hjk * v(k);
        magnitude += std::fabs(hjk * v(k));
        column += std::fabs(hjk);
      }
      norm1 = std::max(norm1, column);
      EXPECT_NEAR(product(j), expected, 1e-13 * magnitude) << j;
    }
    // An upper bound of the exact norm, of its order.
    double bound = structure->bound_scaled_norm1(scale.cview());
    EXPECT_GE(bound, norm1 * (1.0 - 1e-14));
    EXPECT_LE(bound, 10.0 * norm1 * static_cast<double>(c.shape.classes));
    // A ridge fit's Hessian is semidefinite; the dense test agrees up to
    // its rounding.
    EXPECT_TRUE(structure->is_positive_semidefinite(DBL_EPSILON));
    EXPECT_TRUE(opta::is_positive_semidefinite_to_rounding(h.cview(), DBL_EPSILON));
  }
}

// The norm bound is the sum its contract writes, to the bit, for extents
// that fill the vector lanes and observation groups and for those with some
// left over (p' and n not multiples of four, a short last class, one class).
TEST(glm_loss_structured_hessian, norm_bound_is_its_column_sums_to_the_bit) {
  struct extents {
    long p, n, d, m;
  };
  for (auto const& e : std::vector<extents>{{7, 9, 3, 21}, {60, 6, 2, 119}, {5, 4, 1, 5}, {13, 5, 3, 38}, {8, 8, 2, 16}}) {
    SCOPED_TRACE(e.p * 1000 + e.n);
    std::mt19937_64 rng(e.p + e.n);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0.3, 2.0);
    long g = lint::packed_size(e.d);
    n_array<double, 2> x(e.p, e.n), a(g, e.n);
    n_array<double, 1> r(e.m), scale(e.m);
    for (long k = 0; k < x.size(); ++k) x[k] = normal(rng);
    for (long k = 0; k < a.size(); ++k) a[k] = normal(rng);
    for (long j = 0; j < e.m; ++j) r(j) = j % 5 == 0 ? 0.0 : uniform(rng), scale(j) = uniform(rng);
    glma::sample_space_hessian structure(x.cview(), a.cview(), n_array<double, 1>(r));
    // max_j abs(R_j) / s_j^2 + sum_i abs(x_i[f_j]) / s_j sum_c abs(A_i[c_j, c]) a_(c, i).
    auto block = [&](long i, long c, long k) { return a(lint::pair_index(e.d, std::min(c, k), std::max(c, k)), i); };
    n_array<double, 2> sums(e.d, e.n), weighted(e.d, e.n);
    for (long i = 0; i < e.n; ++i)
      for (long c = 0; c < e.d; ++c) {
        double sum = 0.0;
        for (long f = 0; f < std::min(e.p, e.m - c * e.p); ++f) sum += std::fabs(x(f, i)) / scale(c * e.p + f);
        sums(c, i) = sum;
      }
    for (long i = 0; i < e.n; ++i)
      for (long c = 0; c < e.d; ++c) {
        double sum = 0.0;
        for (long k = 0; k < e.d; ++k) sum += std::fabs(block(i, c, k)) * sums(k, i);
        weighted(c, i) = sum;
      }
    n_array<double, 1> columns({e.m}, 0.0);
    for (long i = 0; i < e.n; ++i)
      for (long c = 0; c < e.d; ++c)
        for (long f = 0; f < std::min(e.p, e.m - c * e.p); ++f)
          columns(c * e.p + f) += std::fabs(x(f, i)) * weighted(c, i);
    double expected = 0.0;
    for (long j = 0; j < e.m; ++j)
      expected = std::max(expected, std::fabs(r(j)) / (scale(j) * scale(j)) + columns(j) / scale(j));
    EXPECT_EQ(structure.bound_scaled_norm1(scale.cview()), expected);
  }
}

// Two observations, two classes, three features per class (m = 6): the
// verdict of the structure beside the dense test on the formed matrix.
struct verdict_case {
  std::string name;
  double off_diagonal;    // A_i[0, 1] of the first block (A_i[c, c] = 1)
  double regularizer0;    // R_0
  bool first_feature_zero; // x_i[0] = 0: H_00 = R_0 alone
  double threshold;
  bool expected;
};

TEST(glm_loss_structured_hessian, semidefiniteness_verdicts_match_the_dense_test) {
  std::vector<verdict_case> cases{
      {"semidefinite blocks, R > 0", 0.5, 0.1, false, DBL_EPSILON, true},
      {"singular block, R = 0 on the row", 1.0, 0.0, false, DBL_EPSILON, true},
      {"indefinite block", 1.5, 0.1, false, DBL_EPSILON, false},
      {"R < 0 on a counted row", 0.5, -0.5, true, DBL_EPSILON, false},
      {"R < 0 below the threshold", 0.5, -1e-20, true, 1e-16, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    long p = 3, n = 2, d = 2, m = 6;
    n_array<double, 2> x(p, n);
    double values[] = {1.0, 0.5, -0.3, 0.2, 1.2, 0.7};
    for (long i = 0; i < n; ++i)
      for (long f = 0; f < p; ++f) x(f, i) = values[f + i * p];
    if (c.first_feature_zero) x(0, 0) = x(0, 1) = 0.0;
    n_array<double, 2> a(lint::packed_size(d), n);
    for (long i = 0; i < n; ++i) {
      a(lint::pair_index(d, 0, 0), i) = 1.0;
      a(lint::pair_index(d, 1, 1), i) = 1.0;
      a(lint::pair_index(d, 0, 1), i) = i == 0 ? c.off_diagonal : 0.2;
    }
    n_array<double, 1> r({m}, 0.1);
    r(0) = c.regularizer0;
    glma::sample_space_hessian structure(x.cview(), a.cview(), n_array<double, 1>(r));
    // The dense matrix R + sum_i X_i A_i X_i^T, entry by entry.
    symmetric h(m, m);
    for (long k = 0; k < m; ++k)
      for (long j = k; j < m; ++j) {
        double sum = j == k ? r(j) : 0.0;
        for (long i = 0; i < n; ++i)
          sum += x(j % p, i) * a(lint::pair_index(d, std::min(j / p, k / p), std::max(j / p, k / p)), i) * x(k % p, i);
        h(j, k) = sum;
      }
    EXPECT_EQ(structure.is_positive_semidefinite(c.threshold), c.expected);
    if (c.name.find("singular") == std::string::npos)
      EXPECT_EQ(opta::is_positive_semidefinite(h.cview(), c.threshold), c.expected);
    else
      EXPECT_TRUE(opta::is_positive_semidefinite_to_rounding(h.cview(), c.threshold));
  }
}

// Stop tests tight enough that both paths end at the optimum to rounding:
// their iterates differ (the structure's norm bound in the safeguard, no
// null-vector move), their optimum does not.
opttr::optimizer_options tight_options() {
  return {.relative_value_tolerance = 1e-12,
          .target_gradient_tolerance = 1e-9,
          .acceptable_gradient_tolerance = 1e-6,
          .rescale_hessian = true,
          .trust_region_adjuster = {0.0, 0.25, 0.75, 0.25, 2.0, 2.220446049250313e-15},
          .diagonal_threshold = 2.220446049250313e-16};
}

// The least and largest eigenvalue of a symmetric matrix (lower triangle).
std::pair<double, double> extreme_eigenvalues(n_array_view<double const, 2, linb::symmetric_structure> h) {
  long m = h.rows();
  symmetric copy(m, m);
  for (long j = 0; j < m; ++j)
    for (long i = j; i < m; ++i) copy(i, j) = h(i, j);
  n_array<double, 1> eigenvalues(m);
  n_array<double, 2> vectors(m, m);
  EXPECT_TRUE(lind::compute_inplace_eigen_decomposition(copy.cview(), eigenvalues.view(), vectors.view()));
  return {eigenvalues(0), eigenvalues(m - 1)};
}

TEST(glm_loss_structured_hessian, structured_fits_equal_the_dense_ones) {
  opttr::optimizer optimizer(tight_options());
  for (auto const& c : wide_cases()) {
    SCOPED_TRACE(c.name);
    wide_problem w(c);
    long m = w.m, d = glmtest::predictor_rows(c.shape);
    glmtest::dense_path_objective dense(w.objective);
    for (double theta : {0.3, 2.0}) {
      SCOPED_TRACE("theta " + std::to_string(theta));
      w.objective.set_lambda_vector(n_array<double, 1>({1}, theta).cview());
      n_array<double, 1> start({m}, 0.0);
      auto structured = opttr::minimize(optimizer, w.objective, start.cview());
      auto reference = opttr::minimize(optimizer, dense, start.cview());
      bool wide = c.shape.n * d < m;
      EXPECT_EQ(w.objective.prefers_structured_hessian(m), wide);
      EXPECT_EQ(structured.structured_hessian != nullptr, wide);
      EXPECT_EQ(structured.hessian.rows(), wide ? 0 : m);
      EXPECT_EQ(reference.structured_hessian, nullptr);
      EXPECT_TRUE(reference.converged);
      EXPECT_TRUE(structured.converged);
      EXPECT_TRUE(structured.hessian_positive_semidefinite);
      double scale = 0.0;
      for (long j = 0; j < m; ++j) scale = std::max(scale, std::fabs(reference.x(j)));
      // Both ends stop near the same optimum, so x_s - x_r = H^-1 (g_s - g_r)
      // to first order: |dx|_inf <= sqrt(m) |dg|_inf / lambda_min(H), doubled
      // for the change of H between the two points, plus the rounding of x
      // itself (m eps kappa(H) |x|).
      double gradient_difference = 0.0;
      for (long j = 0; j < m; ++j)
        gradient_difference = std::max(gradient_difference, std::fabs(structured.gradient(j) - reference.gradient(j)));
      auto [lambda_min, lambda_max] = extreme_eigenvalues(reference.hessian.cview());
      ASSERT_GT(lambda_min, 0.0);
      double root_m = std::sqrt(static_cast<double>(m));
      double x_tolerance = 2.0 * root_m * gradient_difference / lambda_min +
                           static_cast<double>(m) * DBL_EPSILON * (lambda_max / lambda_min) * scale;
      for (long j = 0; j < m; ++j) EXPECT_NEAR(structured.x(j), reference.x(j), x_tolerance) << j;
      EXPECT_NEAR(structured.value, reference.value, 1e-12 * std::fabs(reference.value));
      // Each end stops with |g_j| / sqrt(H_jj) below the target tolerance, or
      // where no step lowers F by more than its rounding, N eps |F| with N =
      // n K + m terms: there g^T H^-1 g <= 2 N eps |F|, so |g_j| <= sqrt(H_jj)
      // sqrt(2 N eps |F|). The gradients differ by at most twice the larger.
      double terms = static_cast<double>(c.shape.n * c.shape.classes + m);
      double settled = std::sqrt(2.0 * terms * DBL_EPSILON * std::fabs(reference.value));
      double per_end = std::max(tight_options().target_gradient_tolerance, settled);
      for (long j = 0; j < m; ++j)
        EXPECT_NEAR(structured.gradient(j), reference.gradient(j), 2.0 * per_end * std::sqrt(reference.hessian(j, j)))
            << j;
    }
  }
}

// The process's peak resident memory in bytes.
double peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key)
    if (key == "VmHWM:") {
      double kib = 0.0;
      status >> kib;
      return kib * 1024.0;
    }
  return -1.0;
}

TEST(glm_loss_structured_hessian, wide_fit_forms_no_weight_square_array) {
  // m = 3 x 4001 = 12003 weights: one m x m array of doubles is 1.15 GB.
  wide_case c{"wide", {3, 0, 4000, 20, true}};
  wide_problem w(c);
  w.objective.set_lambda_vector(n_array<double, 1>({1}, 1.0).cview());
  long m = w.m;
  opttr::optimizer optimizer(tight_options());
  n_array<double, 1> start({m}, 0.0);
  auto result = opttr::minimize(optimizer, w.objective, start.cview());
  EXPECT_TRUE(result.converged);
  EXPECT_EQ(result.hessian.rows(), 0);
  ASSERT_NE(result.structured_hessian, nullptr);
  double square = 8.0 * static_cast<double>(m) * static_cast<double>(m);
  double peak = peak_resident_bytes();
  ASSERT_GT(peak, 0.0);
  EXPECT_LT(peak, square / 4) << "peak " << peak << " bytes";
}

TEST(glm_loss_structured_hessian, inner_workspace_estimate_follows_the_form) {
  struct estimate_case {
    std::string name;
    double m, d, n, p;
    bool wide;
  };
  std::vector<estimate_case> cases{
      {"tall", 3 * 51, 3, 200, 51, false},
      {"at the switch, n D = m", 3 * 100, 3, 100, 100, false},
      {"one weight past the switch", 3 * 100 + 1, 3, 100, 101, true},
      {"n = 200, p = 20000, K = 3", 3 * 20001, 3, 200, 20001, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    double bytes = estimate_inner_fit_workspace_bytes(c.m, c.d, c.n, c.p);
    double square = 8 * c.m * c.m;
    if (!c.wide) {
      EXPECT_EQ(bytes, 2 * square);
      continue;
    }
    // The sample-space form: of the order of (n D)^2 + n m, no m x m term.
    EXPECT_LT(bytes, 8 * (2 * (c.n * c.d) * (c.n * c.d) + 40 * c.m + 10 * c.n * c.n * c.d + 2 * c.n * c.p));
    // Linear in the features beyond the sample space.
    double twice = estimate_inner_fit_workspace_bytes(2 * c.m, c.d, c.n, 2 * c.p);
    EXPECT_LT(twice, 2 * bytes);
  }
}

} // namespace
} // namespace telka::glmj
