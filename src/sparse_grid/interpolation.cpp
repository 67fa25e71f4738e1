/*
 * Evaluates the interpolant by multiplying surpluses with basis values. The public overloads
 * reduce to one routine, which collects the surpluses in point numbering, cuts the points into
 * runs of equal codes and hands each run to a matrix product. Codes are either computed from the
 * coordinates, given by the caller, or built directly from levels and node indices. The surplus
 * columns and the basis columns must follow the same grid order, since only their position pairs
 * them.
 */
#include "sparse_grid/interpolation.hpp"

#include <algorithm>

#include "base/memory/scoped_allocator.hpp"
#include "linear_algebra/product/product.hpp"
#include "n_array/type/scoped_array.hpp"
#include "sparse_grid/evaluation_matrix.hpp"
#include "sparse_grid/intersection.hpp"
#include "sparse_grid/refinement.hpp"
#include "sparse_grid/sparse_grid_accessor.hpp"

namespace telka::sgdi {

namespace {

// A run of points with equal codes is evaluated in pieces whose full
// evaluation matrix stays below this many entries, so that many points on a
// large grid do not need one huge temporary.
constexpr long evaluation_matrix_entries = 1L << 20;

bool any_node(n_array_view<long const, 1> codes) {
  return std::any_of(codes.begin(), codes.end(), [](long c) { return c != sgdb::no_intersection; });
}

// out (rows x q) = surpluses (rows x N) times the basis values at q points
// sharing the codes.
void evaluate_run(n_array_view<double, 2> out, grid const& g, n_array_view<double const, 2> surpluses,
                  n_array_view<double const, 2> points, n_array_view<long const, 1> codes) {
  long rows = out.rows(), q = points.columns(), n = g.num_points();
  auto scope = make_scoped_allocator();
  if (!any_node(codes)) {
    // With no coordinate on a node, no grid point can be ruled out by the codes, so the full
    // matrix is formed and the surpluses are used without copying.
    auto e = allocate_scoped_array<double, 2>(scope, {q, n});
    compute_evaluation_matrix(e, g, points, codes);
    linp::inplace_product(out, 1.0, surpluses, linb::transpose(e), 0.0);
    return;
  }
  // This count sizes both the packed matrix and the index list; the call that fills them panics if
  // it meets more points than this.
  long k = sgdb::count_influential_nodes(g, codes);
  auto e = allocate_scoped_array<double, 2>(scope, {q, k});
  auto indices = allocate_scoped_array<long, 1>(scope, {k});
  compute_partial_evaluation_matrix(e, indices, g, points, codes);
  // Column j of e belongs to grid point indices[j], so the surpluses are picked in the same order
  // before the product.
  auto gathered = allocate_scoped_array<double, 2>(scope, {rows, k});
  for (long j = 0; j < k; ++j) {
    for (long i = 0; i < rows; ++i) gathered(i, j) = surpluses(i, indices[j]);
  }
  linp::inplace_product(out, 1.0, gathered, linb::transpose(e), 0.0);
}

// out (rows x m): one component (rows 1) or all of them (rows r) at m points
// with the given codes (d x m). Consecutive points with equal codes form one
// run.
void interpolate_impl(n_array_view<double, 2> out, grid const& g, n_array_view<double const, 2> points,
                      n_array_view<long const, 2> codes, long component) {
  long m = points.columns(), n = g.num_points();
  if (m == 0) return;
  // An empty grid interpolates to zero; leaving here also keeps n = 0 out of the division that
  // sets the piece size.
  if (n == 0) {
    out = 0.0;
    return;
  }
  auto scope = make_scoped_allocator();
  auto surpluses = allocate_scoped_array<double, 2>(scope, {out.rows(), n});
  // A negative component asks for all of them, and out must then have r rows.
  if (component < 0) {
    fill_surplus_matrix(surpluses, g);
  } else {
    fill_surplus_vector(surpluses.flat(), g, component);
  }
  // With n = 1000 a piece holds at most 1048 points. Above 2^20 grid points the quotient is 0, and
  // the lower bound of 1 keeps the loop advancing, at the price of a matrix larger than the limit.
  long piece = std::max(1L, evaluation_matrix_entries / n);
  long start = 0;
  // The loop goes one past the last point so that the final run is flushed as well. For codes A,
  // A, B it evaluates points 0 and 1 at j = 2, then point 2 at j = 3; the test j < m keeps
  // column(m) from being read.
  for (long j = 1; j <= m; ++j) {
    bool same = j < m && j - start < piece &&
                std::equal(codes.column(j).begin(), codes.column(j).end(), codes.column(start).begin());
    if (same) continue;
    evaluate_run(out.columns(start, j - start), g, surpluses, points.columns(start, j - start), codes.column(start));
    start = j;
  }
}

void compute_codes(n_array_view<long, 2> codes, grid const& g, n_array_view<double const, 2> points) {
  // Codes are relative to the grid's largest level, so they have to be computed anew once the grid
  // has reached a higher one.
  long a = g.max_level();
  for (long j = 0; j < points.columns(); ++j) sgdb::compute_intersection_vector(codes.column(j), a, points.column(j));
}

void interpolate_at(n_array_view<double, 2> out, grid const& g, n_array_view<double const, 2> points,
                    long component) {
  auto scope = make_scoped_allocator();
  auto codes = allocate_scoped_array<long, 2>(scope, {points.rows(), points.columns()});
  compute_codes(codes, g, points);
  interpolate_impl(out, g, points, codes, component);
}

// The view refers to the point's own storage, which must outlive it.
n_array_view<double const, 2> as_column(n_array_view<double const, 1> point) {
  return {point.data(), point.size(), 1};
}

} // namespace

void interpolate(n_array_view<double, 1> out, grid const& g, n_array_view<double const, 2> points, long component) {
  // A 1 x m view over out lets the matrix routine write the single component in place.
  interpolate_at({out.data(), 1, out.size()}, g, points, component);
}

void interpolate(n_array_view<double, 2> out, grid const& g, n_array_view<double const, 2> points) {
  interpolate_at(out, g, points, -1);
}

void interpolate(n_array_view<double, 1> out, grid const& g, n_array_view<double const, 2> points) {
  interpolate(out, g, points, 0);
}

double interpolate(grid const& g, n_array_view<double const, 1> point, long component) {
  double value;
  interpolate_at({&value, 1, 1}, g, as_column(point), component);
  return value;
}

double interpolate(grid const& g, n_array_view<double const, 1> point) { return interpolate(g, point, 0); }

double interpolate(grid const& g, n_array_view<double const, 1> point, n_array_view<long const, 1> codes,
                   long component) {
  double value;
  // The codes are taken as given, without a check against the point; they must match its
  // coordinates and this grid.
  interpolate_impl({&value, 1, 1}, g, as_column(point), {codes.data(), codes.size(), 1}, component);
  return value;
}

double interpolate(grid const& g, n_array_view<double const, 1> point, n_array_view<long const, 1> codes) {
  return interpolate(g, point, codes, 0);
}

void interpolate_refinements(n_array_view<double, 2> out, grid const& g, n_array_view<long const, 1> levels,
                             n_array_view<long const, 2> refinements) {
  long d = refinements.rows(), m = refinements.columns();
  auto scope = make_scoped_allocator();
  auto half = sgdb::make_refinement_table(scope, levels);
  auto points = allocate_scoped_array<double, 2>(scope, {d, m});
  auto codes = allocate_scoped_array<long, 2>(scope, {d, m});
  for (long j = 0; j < m; ++j) {
    for (long k = 0; k < d; ++k) {
      points(k, j) = sgdb::get_refinement_node(half[k], refinements(k, j));
      // Each coordinate is a node by construction, so its code is assembled rather than searched
      // for: index 2 of level 3 gives 4 + 2 = 6, and index 0 of level 1 gives 1. Levels must be at
      // least 1 for the shift to be valid.
      codes(k, j) = (1L << (levels[k] - 1)) + refinements(k, j);
    }
  }
  interpolate_impl(out, g, points, codes, -1);
}

void fill_surplus_matrix(n_array_view<double, 2> out, grid const& g) {
  long column = 0;
  // This is the order in which the basis walk counts points, so column p here and basis column p
  // belong to the same grid point.
  for (subgrid const& s : g.subgrids()) {
    for (long j = 0; j < s.num_points(); ++j, ++column) out.column(column).assign(s.surpluses.column(j));
  }
}

void fill_surplus_vector(n_array_view<double, 1> out, grid const& g, long component) {
  long column = 0;
  for (subgrid const& s : g.subgrids()) {
    for (long j = 0; j < s.num_points(); ++j, ++column) out[column] = s.surpluses(component, j);
  }
}

void fill_surplus_vector(n_array_view<double, 1> out, grid const& g) { fill_surplus_vector(out, g, 0); }

} // namespace telka::sgdi
