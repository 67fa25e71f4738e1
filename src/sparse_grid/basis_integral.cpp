/*
 * Tabulates, by node and dimension, the integral over [0, 1] of the node's basis function times
 * that dimension's weight polynomial. compute_basis_integral_table first evaluates the level
 * polynomials and resamples the weights at the same Chebyshev points, stored level after level in
 * flat tables. It then walks the subgrids, multiplies the two at those points and integrates the
 * product through its Chebyshev coefficients. The tables line up only if they are built with the
 * same max_level and sample count.
 */
#include "sparse_grid/basis_integral.hpp"

#include <cmath>
#include <numbers>

#include "base/system/panic.hpp"
#include "n_array/type/scoped_array.hpp"
#include "numeric/polynomial/chebyshev.hpp"
#include "numeric/transform/discrete_chebyshev_transform.hpp"
#include "sparse_grid/level_polynomial.hpp"
#include "sparse_grid/refinement.hpp"

namespace telka::sgdq {

namespace {

// Below this distance a Chebyshev point is the basis function's own node,
// where the basis is 1.
constexpr double own_node_distance = 0x1p-52;

// Offset of level l's points in a Chebyshev table.
long chebyshev_table_offset(long level, long samples) { return count_chebyshev_table(level - 1, samples); }

} // namespace

// Above level 1 the basis function has degree 2^(level-1), and the weight has degree below
// samples, so this many points determine their product. Level 3 with 4 samples: degree at most 4 +
// 3 = 7, hence 8 points.
long count_chebyshev_points(long level, long samples) {
  return level == 1 ? samples : (1L << (level - 1)) + samples;
}

// Also gives the offsets: with 3 samples, levels 1 to 3 take 3, 5 and 7 points, so level 3 starts
// at 8.
long count_chebyshev_table(long max_level, long samples) {
  long n = 0;
  for (long l = 1; l <= max_level; ++l) n += count_chebyshev_points(l, samples);
  return n;
}

// Gives 0, 1, 3, 5, 9 for levels 0 to 4; level 4 nodes thus start at table row 5.
long count_nodes_up_to(long level) {
  if (level <= 1) return level < 1 ? 0 : 1;
  return (1L << (level - 1)) + 1;
}

void compute_level_polynomial_evaluation_table(n_array_view<double, 1> points, n_array_view<double, 1> values,
                                               long max_level, long samples) {
  for (long l = 1; l <= max_level; ++l) {
    long offset = chebyshev_table_offset(l, samples);
    long n = count_chebyshev_points(l, samples);
    auto x = points.segment(offset, n);
    auto p = values.segment(offset, n);
    // For n = 1 this step goes unused: the loop runs zero times and the centre branch fills the
    // point.
    double step = std::numbers::pi / static_cast<double>(n - 1);
    for (long j = 0; j < n / 2; ++j) {
      double c = std::cos(static_cast<double>(j) * step);
      x[j] = (1 - c) / 2;
      x[n - 1 - j] = (1 + c) / 2;
      double theta = std::numbers::pi - static_cast<double>(j) * step;
      double v = sgdb::evaluate_level_polynomial_of_theta(l, theta, sgdb::level_polynomial_multiplier(x[j], theta));
      // P_l is odd about the centre for l >= 2 (odd degree, symmetric
      // nodes); P_1 is the constant 1.
      p[j] = v;
      p[n - 1 - j] = l == 1 ? v : -v;
    }
    if (n % 2 == 1) {
      double theta = std::numbers::pi / 2;
      x[n / 2] = 0.5;
      p[n / 2] = sgdb::evaluate_level_polynomial_of_theta(l, theta, sgdb::level_polynomial_multiplier(0.5, theta));
    }
    // P_l vanishes at both ends, but a rounded pi would leave a small residue there.
    if (l >= 2) {
      p[0] = 0;
      p[n - 1] = 0;
    }
  }
}

void compute_multiplier_evaluation_table(n_array_view<double, 1> out, n_array_view<double const, 1> samples,
                                         long max_level) {
  long k = samples.size();
  auto scope = make_scoped_allocator();
  auto coefficients = allocate_scoped_array<double, 1>(scope, {k});
  numtr::compute_discrete_chebyshev_transform(coefficients, samples);
  long largest = count_chebyshev_points(max_level, k);
  auto padded = allocate_scoped_array<double, 1>(scope, {largest});
  for (long l = 1; l <= max_level; ++l) {
    long n = count_chebyshev_points(l, k);
    auto c = padded.head(n);
    // Padding with zeros keeps the polynomial and only refines its grid: 3 samples at level 3 give
    // 3 coefficients and 4 zeros.
    c.head(k).assign(coefficients);
    c.segment(k, n - k) = 0.0;
    numtr::compute_discrete_chebyshev_inverse_transform(out.segment(chebyshev_table_offset(l, k), n), c);
  }
}

void compute_basis_integral_table(n_array_view<double, 2>& tables, scoped_allocator& scope,
                                  sgdb::sparse_grid_accessor const& grid, n_array_view<double const, 2> multipliers) {
  long d = grid.num_dims(), k = multipliers.rows();
  if (k < 1) TELKA_PANIC("a weight polynomial needs samples");
  if (multipliers.columns() != d) TELKA_PANIC("one weight polynomial per dimension");
  long max_level = grid.max_level();
  // The result comes from the caller's scope because it must outlive this call; scratch arrays use
  // a scope of their own.
  tables = allocate_scoped_array<double, 2>(scope, {count_nodes_up_to(max_level), d});
  tables = 0.0;
  auto work = make_scoped_allocator();
  long total = count_chebyshev_table(max_level, k);
  auto x = allocate_scoped_array<double, 1>(work, {total});
  auto p = allocate_scoped_array<double, 1>(work, {total});
  compute_level_polynomial_evaluation_table(x, p, max_level, k);
  auto g = allocate_scoped_array<double, 2>(work, {total, d});
  for (long dim = 0; dim < d; ++dim) compute_multiplier_evaluation_table(g.column(dim), multipliers.column(dim), max_level);
  long largest = count_chebyshev_points(max_level, k);
  auto v = allocate_scoped_array<double, 1>(work, {largest});
  auto c = allocate_scoped_array<double, 1>(work, {largest});
  auto integral = allocate_scoped_array<double, 1>(work, {largest + 1});
  grid.for_each_subgrid_from_level_sum(0, [&](sgdb::subgrid_view const& s) {
    for (long dim = 0; dim < d; ++dim) {
      long l = s.levels[dim];
      long n = count_chebyshev_points(l, k);
      long offset = chebyshev_table_offset(l, k);
      auto xl = x.segment(offset, n);
      auto pl = p.segment(offset, n);
      auto gl = g.column(dim).segment(offset, n);
      auto half = sgdb::get_refinements(l);
      for (long j = 0; j < s.refinements.columns(); ++j) {
        long i = s.refinements(dim, j);
        double& entry = tables(count_nodes_up_to(l - 1) + i, dim);
        // Subgrids share nodes, so a filled entry is skipped. Zero means not yet computed; an
        // integral that is exactly zero is merely computed again.
        if (entry != 0) continue;
        double y = sgdb::get_refinement_node(half, i);
        for (long q = 0; q < n; ++q) {
          // At its own node the quotient would be 0/0, so the basis value 1 leaves the weight
          // alone.
          v[q] = l == 1 || std::abs(xl[q] - y) < own_node_distance ? gl[q] : gl[q] * pl[q] / (xl[q] - y);
        }
        numtr::compute_discrete_chebyshev_transform(c.head(n), v.head(n));
        nump::integrate_chebyshev_coefficients(integral.head(n + 1), c.head(n));
        // The antiderivative is in t on [-1, 1] while x = (1 + t) / 2, so the difference is
        // halved: a constant 1 gives 2 / 2 = 1.
        entry = (nump::evaluate_from_chebyshev_coefficients(integral.head(n + 1), 1.0) -
                 nump::evaluate_from_chebyshev_coefficients(integral.head(n + 1), -1.0)) /
                2;
      }
    }
    return true;
  });
}

} // namespace telka::sgdq
