#include "glm/sparse_objective/resolved_factor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/memory/scoped_allocator.hpp"
#include "glm/sparse_objective/active_row_products.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmsj {

bool resolves_every_direction(n_array_view<double const, 2, linb::symmetric_structure> factor) {
  long a = factor.rows();
  double units = static_cast<double>(a) * std::numeric_limits<double>::epsilon();
  for (long j = 0; j < a; ++j) {
    double diagonal = 0.0;
    for (long k = 0; k <= j; ++k) diagonal += factor(j, k) * factor(j, k);
    double pivot = factor(j, j) * factor(j, j);
    if (!(pivot > units * diagonal)) return false;
  }
  return true;
}

bool settles_newton_step(n_array_view<double const, 2, linb::symmetric_structure> factor,
                         n_array_view<double const, 1> gradient, double tolerance) {
  long a = factor.rows();
  auto scope = make_scoped_allocator();
  auto step = allocate_scoped_array<double, 1>(scope, {a});
  // C u = g, then C^T step = u, both by substitution in place.
  for (long i = 0; i < a; ++i) {
    double sum = gradient(i);
    for (long k = 0; k < i; ++k) sum -= factor(i, k) * step(k);
    step(i) = sum / factor(i, i);
  }
  for (long i = a - 1; i >= 0; --i) {
    double sum = step(i);
    for (long k = i + 1; k < a; ++k) sum -= factor(k, i) * step(k);
    step(i) = sum / factor(i, i);
  }
  for (long j = 0; j < a; ++j) {
    double diagonal = 0.0;
    for (long k = 0; k <= j; ++k) diagonal += factor(j, k) * factor(j, k);
    // NaN fails.
    if (!(std::fabs(step(j)) * std::sqrt(diagonal) < tolerance)) return false;
  }
  return true;
}

bool determines_every_direction(n_array_view<double const, 2> inverse_factor, n_array_view<double const, 1> rounding,
                                n_array_view<double const, 1> x) {
  long a = x.extent(0);
  double scale = 1.0;
  for (long j = 0; j < a; ++j) scale = std::max(scale, std::fabs(x(j)));
  auto scope = make_scoped_allocator();
  auto u = allocate_scoped_array<double, 1>(scope, {a});
  for (long i = 0; i < a; ++i) {
    double sum = 0.0;
    for (long j = 0; j <= i; ++j) sum += std::fabs(inverse_factor(i, j)) * rounding(j);
    u(i) = sum;
  }
  double largest = 0.0;
  for (long j = 0; j < a; ++j) {
    double v = 0.0;
    for (long i = j; i < a; ++i) v += std::fabs(inverse_factor(i, j)) * u(i);
    largest = std::max(largest, v);
  }
  return !(largest > scale / 32.0);
}

namespace {

// An upper bound on every entry of the rounding vector of
// determines_inner_minimum, without a pass over the features, for a model of
// one predictor row that reads its own rows and has their Gram matrix G:
// by Cauchy-Schwarz sum_i |X[j, i] d_i| <= sqrt(G_jj) |d|, raised by far
// more than the rounding of G_jj, |d| and the sum itself. False when there
// is no Gram matrix to read.
bool bound_rounding_by_gram(n_array_view<double, 1> out, cost_objective const& objective,
                            cost_evaluation_state const& inner, double units) {
  if (objective.gram == nullptr || !objective.gram->formed) return false;
  auto const& gram = objective.gram->matrix;
  long weights = out.extent();
  long samples = inner.derivative1_matrix.columns();
  double squares = 0.0;
  for (long i = 0; i < samples; ++i) squares += inner.derivative1_matrix(0, i) * inner.derivative1_matrix(0, i);
  double slack = 1.0 + 8.0 * static_cast<double>(samples + weights + 2) * std::numeric_limits<double>::epsilon();
  double norm = std::sqrt(squares) * slack;
  for (long j = 0; j < weights; ++j) out(j) = units * (std::sqrt(gram(j, j) * slack) * norm);
  return true;
}

} // namespace

bool determines_inner_minimum(aloocv_evaluation_state const& state, cost_objective const& objective) {
  auto const& inner = static_cast<cost_evaluation_state const&>(*state.inner_state);
  auto const& descriptor = *objective.descriptor;
  long weights = state.x.extent(0);
  long samples = objective.target_vector.extent();
  long rows = objective.feature_matrix.rows();
  double units = static_cast<double>(samples) * std::numeric_limits<double>::epsilon();
  auto scope = make_scoped_allocator();
  auto rounding = allocate_scoped_array<double, 1>(scope, {weights});
  bool own_row = reads_own_rows(descriptor, rows) && inner.derivative1_matrix.rows() == 1;
  // The test grows with every entry of the rounding vector (all its sums
  // are of non-negative terms): a bound on them that passes it decides for
  // the exact vector, which is formed only when the bound does not pass.
  if (own_row && bound_rounding_by_gram(rounding, objective, inner, units) &&
      determines_every_direction(state.inverse_cholesky_factor.cview(), rounding, state.x.cview())) {
    return true;
  }
  // The feature row each weight reads, as the cost objective's gradient
  // reads it (the indexer's number, not the region's weight number).
  auto features = allocate_scoped_array<long, 1>(scope, {weights});
  for (long j = 0; j < weights; ++j) features(j) = descriptor.indexer->active_index_vector(j) % rows;
  // Sample by sample, every weight's sum in sample order: each sample's
  // features are read once and together.
  rounding = 0.0;
  auto const& classes = descriptor.active_class_indexes;
  if (own_row) {
    // Weight j reads row j and the one predictor row: a contiguous column
    // of the features per sample, which the compiler's vector lanes take.
    double* sums = rounding.data();
    for (long i = 0; i < samples; ++i) {
      double const* column = &objective.feature_matrix(0, i);
      double d = inner.derivative1_matrix(0, i);
      for (long j = 0; j < weights; ++j) sums[j] += std::fabs(column[j] * d);
    }
  } else {
    for (long i = 0; i < samples; ++i) {
      for (long j = 0; j < weights; ++j)
        rounding(j) += std::fabs(objective.feature_matrix(features(j), i) * inner.derivative1_matrix(classes(j), i));
    }
  }
  for (long j = 0; j < weights; ++j) rounding(j) *= units;
  return determines_every_direction(state.inverse_cholesky_factor.cview(), rounding, state.x.cview());
}

} // namespace telka::glmsj
