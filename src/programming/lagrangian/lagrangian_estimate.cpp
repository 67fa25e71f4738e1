#include "programming/lagrangian/lagrangian_estimate.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <numeric>

#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/subspace_basis.hpp"
#include "linear_algebra/solve.hpp"
#include "n_array/n_array.hpp"
#include "n_array/type/scoped_array.hpp"
#include "programming/quadratic/solver.hpp"

namespace telka::prglg {

namespace {

constexpr double epsilon = std::numeric_limits<double>::epsilon();
// 1000 * 2^-52: below it M^T M counts as singular.
constexpr double singular_eigenvalue = 2.220446049250313e-13;

n_array_view<double, 2> gather_columns(scoped_allocator& scope, n_array_view<double const, 2> gradients,
                                       n_array_view<std::int64_t const, 1> selected) {
  long n = gradients.rows();
  long k = selected.extent(0);
  auto m = allocate_scoped_array<double, 2>(scope, {n, k});
  for (long i = 0; i < k; ++i) m.column(i).assign(gradients.column(selected(i)));
  return m;
}

// The rounding of the eigenvalues of a computed Gram matrix M^T M (k x k,
// from columns of n entries): each entry, a dot product of n terms, is off
// by up to n units of rounding of |a_i| |a_j|, which moves an eigenvalue by
// up to n k units of rounding of the largest diagonal entry; the eigen
// solver adds k units of rounding of it. An exactly singular Gram matrix
// (more normals than dimensions, or two exactly dependent normals) has a
// computed smallest eigenvalue of either sign within that bound, and at a
// diagonal of 5e2 its bound, 1e-12, exceeds the fixed threshold.
double gram_eigenvalue_rounding(n_array_view<double const, 2, linb::symmetric_structure> h, long n) {
  long k = h.rows();
  double largest = 0.0;
  for (long i = 0; i < k; ++i) largest = std::max(largest, std::fabs(h(i, i)));
  return static_cast<double>((n + 1) * k) * epsilon * largest;
}

// Whether the normals behind a Gram matrix M^T M are dependent: judged by
// their directions alone, on the Gram matrix of the normals scaled to unit
// length (unit diagonal), whose smallest eigenvalue is the squared sine of
// the least angle at which one normal leaves the span of the others. On the
// unscaled matrix a short normal (a constraint whose gradient is small but
// has a direction of its own, as near the face where it vanishes) would
// pull the smallest eigenvalue below the threshold however far from the
// others it points, and the regularisation would then shrink every
// multiplier, those of long normals too. A zero normal is dependent.
bool is_gram_matrix_singular(scoped_allocator& scope, n_array_view<double const, 2, linb::symmetric_structure> h,
                             long n) {
  long k = h.rows();
  auto lengths = allocate_scoped_array<double, 1>(scope, {k});
  for (long i = 0; i < k; ++i) {
    if (!(h(i, i) > 0.0)) return true;
    lengths(i) = std::sqrt(h(i, i));
  }
  auto unit = allocate_scoped_array<double, 2>(scope, {k, k}).as<linb::symmetric_structure>();
  for (long j = 0; j < k; ++j)
    for (long i = j; i < k; ++i) unit(i, j) = i == j ? 1.0 : h(i, j) / lengths(i) / lengths(j);
  auto eigen = lind::compute_eigen_decomposition(scope, unit);
  return !eigen || eigen->first(0) <= std::max(singular_eigenvalue, gram_eigenvalue_rounding(unit, n));
}

} // namespace

void select_candidate_active_constraints(n_array_view<std::int64_t, 1>& candidates, n_array_view<double, 1>& signs,
                                         scoped_allocator& scope, n_array_view<std::int64_t const, 1> exclude,
                                         double tolerance, n_array_view<double const, 1> gradient,
                                         n_array_view<double const, 1> constraint_values,
                                         n_array_view<double const, 2> constraint_gradients,
                                         n_array_view<double const, 1> upper_bounds) {
  long m = constraint_values.extent(0);
  long mu = upper_bounds.extent(0);
  auto index = allocate_scoped_array<std::int64_t, 1>(scope, {m});
  auto sign = allocate_scoped_array<double, 1>(scope, {m});
  auto distance = allocate_scoped_array<double, 1>(scope, {m});
  long count = 0;
  long next_excluded = 0;
  for (long j = 0; j < m; ++j) {
    while (next_excluded < exclude.extent(0) && exclude(next_excluded) < j) ++next_excluded;
    bool excluded = next_excluded < exclude.extent(0) && exclude(next_excluded) == j;
    double c = constraint_values(j);
    double product = lino::dot(gradient, constraint_gradients.column(j));
    if (c < tolerance && product > 0.0) {
      if (!excluded) {
        index(count) = j;
        sign(count) = 1.0;
        distance(count++) = c;
      }
    } else if (j < mu && c > upper_bounds(j) - tolerance && product < 0.0) {
      if (!excluded) {
        index(count) = j;
        sign(count) = -1.0;
        distance(count++) = upper_bounds(j) - c;
      }
    }
  }
  auto order = allocate_scoped_array<long, 1>(scope, {count});
  std::iota(order.begin(), order.end(), 0L);
  std::stable_sort(order.begin(), order.end(), [&](long a, long b) { return distance(a) < distance(b); });
  candidates = allocate_scoped_array<std::int64_t, 1>(scope, {count});
  signs = allocate_scoped_array<double, 1>(scope, {count});
  for (long i = 0; i < count; ++i) {
    candidates(i) = index(order(i));
    signs(i) = sign(order(i));
  }
}

void estimate_lagrangian(n_array_view<double, 1>& multipliers, n_array_view<std::int64_t, 1>& active,
                         n_array_view<double const, 1> gradient, n_array_view<double const, 1> constraint_values,
                         double tolerance, n_array_view<double const, 2> constraint_gradients,
                         n_array_view<double const, 1> upper_bounds, double independence_tolerance) {
  auto scope = make_scoped_allocator();
  long n = gradient.extent(0);
  n_array_view<std::int64_t, 1> candidates;
  n_array_view<double, 1> signs;
  select_candidate_active_constraints(candidates, signs, scope, active, tolerance, gradient, constraint_values,
                                      constraint_gradients, upper_bounds);
  std::cout << "*********** candidate_vector = " << candidates << '\n';

  // The candidates' gradients in their order; the independent ones are
  // taken greedily, at most n of them.
  auto columns = gather_columns(scope, constraint_gradients, candidates);
  n_array<long, 1> independent(&scope);
  linbs::compute_independent_basis(independent, columns, independence_tolerance);
  long k = std::min<long>(independent.extent(0), n);
  auto order = allocate_scoped_array<long, 1>(scope, {k});
  for (long i = 0; i < k; ++i) order(i) = independent(i);
  std::sort(order.begin(), order.end(), [&](long a, long b) { return candidates(a) < candidates(b); });
  active = n_array_view<std::int64_t, 1>(active.data(), k);
  multipliers = n_array_view<double, 1>(multipliers.data(), k);
  for (long i = 0; i < k; ++i) {
    active(i) = candidates(order(i));
    multipliers(i) = signs(order(i));
  }
  estimate_lagrange_multipliers(multipliers, active, gradient, constraint_gradients);
}

double compute_gradient_scale(n_array_view<double const, 1> gradient,
                              n_array_view<double const, 2> constraint_gradients) {
  double scale = 1.0;
  for (long i = 0; i < gradient.extent(0); ++i) scale = std::max(scale, std::fabs(gradient(i)));
  for (long j = 0; j < constraint_gradients.columns(); ++j)
    for (long i = 0; i < constraint_gradients.rows(); ++i)
      scale = std::max(scale, std::fabs(constraint_gradients(i, j)));
  return scale;
}

void clear_rounding_level_entries(n_array_view<double, 2> constraint_gradients,
                                  n_array_view<double const, 1> gradient) {
  for (long r = 0; r < constraint_gradients.rows(); ++r) {
    double scale = std::fabs(gradient(r));
    for (long j = 0; j < constraint_gradients.columns(); ++j)
      scale = std::max(scale, std::fabs(constraint_gradients(r, j)));
    for (long j = 0; j < constraint_gradients.columns(); ++j)
      if (std::fabs(constraint_gradients(r, j)) <= epsilon * scale) constraint_gradients(r, j) = 0.0;
  }
}

prgq::quadratic_program compute_lagrange_multiplier_quadratic_program(scoped_allocator& scope,
                                                                      n_array_view<double const, 1> gradient,
                                                                      n_array_view<double const, 2> active_gradients,
                                                                      n_array_view<double const, 1> multipliers) {
  long n = active_gradients.rows();
  long k = active_gradients.columns();
  auto h = allocate_scoped_array<double, 2>(scope, {k, k}).as<linb::symmetric_structure>();
  auto linear = allocate_scoped_array<double, 1>(scope, {k});
  for (long j = 0; j < k; ++j) {
    for (long i = j; i < k; ++i) h(i, j) = lino::dot(active_gradients.column(i), active_gradients.column(j));
    linear(j) = -lino::dot(gradient, active_gradients.column(j));
  }
  if (k > 0 && is_gram_matrix_singular(scope, h, n)) {
    double largest = 0.0;
    for (long i = 0; i < n; ++i) largest = std::max(largest, std::fabs(gradient(i)));
    for (long i = 0; i < k; ++i) h(i, i) += largest / 100.0;
  }
  auto a = allocate_scoped_array<double, 2>(scope, {k, k});
  for (long j = 0; j < k; ++j)
    for (long i = 0; i < k; ++i) a(i, j) = i == j ? (multipliers(j) > 0.0 ? -1.0 : 1.0) : 0.0;
  auto bounds = allocate_scoped_array<double, 2>(scope, {2, 0});
  auto upper = allocate_scoped_array<double, 1>(scope, {k});
  for (long i = 0; i < k; ++i) upper(i) = 0.0;
  return {linear, h, a, bounds, upper};
}

void estimate_lagrange_multipliers(n_array_view<double, 1>& multipliers, n_array_view<std::int64_t, 1>& active,
                                   n_array_view<double const, 1> gradient,
                                   n_array_view<double const, 2> constraint_gradients) {
  long k = active.extent(0);
  if (k == 0) return;
  auto scope = make_scoped_allocator();
  auto m = gather_columns(scope, constraint_gradients, active);
  auto nu = allocate_scoped_array<double, 1>(scope, {k});
  bool solved = lins::inplace_solve_least_squares(nu, n_array_view<double const, 2>(m), gradient, epsilon).has_value();
  bool right_signs = solved;
  for (long i = 0; solved && i < k; ++i) right_signs = right_signs && nu(i) * multipliers(i) > 0.0;
  if (right_signs) {
    multipliers.assign(nu);
    return;
  }

  prgq::solver_result result;
  prgq::setup_solver_result(result, scope, k);
  for (long i = 0; i < k; ++i)
    result.x(i) = solved && std::signbit(nu(i)) == std::signbit(multipliers(i)) ? nu(i) : 0.0;
  auto program = compute_lagrange_multiplier_quadratic_program(scope, gradient, m, multipliers);
  prgq::solver_options options;
  prgq::solver(options).solve(result, program);

  // The sign constraints are the QP's constraints 0..k-1, one per multiplier.
  long kept = 0;
  long next_active = 0;
  for (long i = 0; i < k; ++i) {
    while (next_active < result.active_constraint_vector.extent(0) && result.active_constraint_vector(next_active) < i)
      ++next_active;
    bool bound = next_active < result.active_constraint_vector.extent(0) &&
                 result.active_constraint_vector(next_active) == i;
    if (bound || result.x(i) == 0.0) continue;
    active(kept) = active(i);
    multipliers(kept) = result.x(i);
    ++kept;
  }
  active = n_array_view<std::int64_t, 1>(active.data(), kept);
  multipliers = n_array_view<double, 1>(multipliers.data(), kept);
}

} // namespace telka::prglg
