/*
 * Fills matrices of basis function values for points that share one code vector. One walk over the
 * subgrids does the work: per subgrid it forms one numerator per evaluation point, then divides it
 * by the node distances of each surviving grid point. The entry points differ in the walk's
 * level-sum limit and in the callback that picks the output column: the full matrix uses the grid
 * point's own index, while the partial forms pack columns in order of arrival and record the
 * index. The shared codes decide which subgrids, dimensions and grid points take part, so points
 * with different codes must not be mixed in one call.
 */
#include "sparse_grid/evaluation_matrix.hpp"

#include <cstdint>
#include <limits>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/panic.hpp"
#include "n_array/type/scoped_array.hpp"
#include "sparse_grid/intersection.hpp"
#include "sparse_grid/level_polynomial.hpp"
#include "sparse_grid/refinement.hpp"
#include "sparse_grid/subgrid.hpp"

namespace telka::sgdi {

namespace {

// Walks the subgrids up to the level-sum limit and writes, for every grid
// point whose basis function does not vanish at the q points, its q values
// into the column that column_for(point index) returns.
template <class ColumnFor>
void walk_basis_values(sgdb::sparse_grid_accessor const& grid, n_array_view<double const, 2> points,
                       n_array_view<long const, 1> codes, long level_sum_limit, ColumnFor&& column_for) {
  long d = points.rows(), q = points.columns();
  auto scope = make_scoped_allocator();
  auto thetas = allocate_scoped_array<double, 2>(scope, {d, q});
  auto multipliers = allocate_scoped_array<double, 2>(scope, {d, q});
  for (long j = 0; j < q; ++j) {
    for (long k = 0; k < d; ++k) {
      // Theta and multiplier depend on the coordinate alone, so they are formed once here and
      // reused for the level polynomials of every subgrid.
      thetas(k, j) = sgdb::level_polynomial_theta(points(k, j));
      multipliers(k, j) = sgdb::level_polynomial_multiplier(points(k, j), thetas(k, j));
    }
  }
  auto factors = allocate_scoped_array<double, 1>(scope, {q});
  auto nodes = allocate_scoped_array<double, 1>(scope, {d});
  // Per dimension: whether the basis factor divides by x - node there (level
  // above 1 and no node of the subgrid's own level), and for the dimensions
  // coded at that level the node index a point must have to survive.
  auto divides = allocate_scoped_array<bool, 1>(scope, {d});
  auto required = allocate_scoped_array<long, 1>(scope, {d});
  long first = 0;
  grid.for_each_subgrid_from_level_sum(0, [&](sgdb::subgrid_view const& s) {
    // Subgrids arrive by rising level sum, so the first one above the limit ends the walk.
    if (compute_level_sum(s.levels) > level_sum_limit) return false;
    long m = s.refinements.columns();
    if (sgdb::min_intersection_delta(s.levels, codes) >= 0) {
      for (long k = 0; k < d; ++k) {
        long l = s.levels[k];
        // A code holds level and index together: 5 = 4 + 1 is node 1 of level 3. In a subgrid of
        // level 3 there, the dimension does not divide and only points with index 1 survive; in
        // one of level 2 it divides as usual. Level 1 neither divides nor requires an index.
        bool matched = l != 1 && sgdb::unpack_intersection_level(codes[k]) == l;
        divides[k] = l != 1 && !matched;
        required[k] = matched ? sgdb::unpack_intersection_refinement(codes[k]) : -1;
      }
      for (long j = 0; j < q; ++j) {
        // The numerator depends on the subgrid and the evaluation point but not on the grid point,
        // so it is computed once for all m points.
        factors[j] = sgdb::evaluate_level_polynomials_of_theta(s.levels, codes, thetas.column(j), multipliers.column(j));
      }
      auto inner = make_scoped_allocator();
      auto half = sgdb::make_refinement_table(inner, s.levels);
      for (long p = 0; p < m; ++p) {
        bool survives = true;
        for (long k = 0; k < d && survives; ++k) survives = required[k] < 0 || s.refinements(k, p) == required[k];
        if (!survives) continue;
        for (long k = 0; k < d; ++k) {
          if (divides[k]) nodes[k] = sgdb::get_refinement_node(half[k], s.refinements(k, p));
        }
        // The column is requested only after the survival test, because the packing callbacks
        // count their calls and would otherwise leave unwritten columns.
        double* column = column_for(first + p);
        for (long j = 0; j < q; ++j) {
          double product = 1;
          for (long k = 0; k < d; ++k) {
            // This relies on correct codes: a coordinate on a node of this level must be coded as
            // such, or the difference for that node is zero and the division fails.
            if (divides[k]) product *= points(k, j) - nodes[k];
          }
          column[j] = factors[j] / product;
        }
      }
    }
    // Skipped subgrids advance the offset too, which keeps p equal to the grid's point numbering.
    first += m;
    return true;
  });
}

} // namespace

void compute_evaluation_matrix(n_array_view<double, 2> out, sgdb::sparse_grid_accessor const& grid,
                               n_array_view<double const, 2> points, n_array_view<long const, 1> codes) {
  // The walk never touches the columns of vanishing basis functions, so their zeros come from
  // here.
  out = 0.0;
  long q = points.columns();
  walk_basis_values(grid, points, codes, std::numeric_limits<std::int64_t>::max(),
                    [&](long p) { return out.data() + p * q; });
}

long compute_partial_evaluation_matrix(n_array_view<double, 2> out, n_array_view<long, 1> indices,
                                       sgdb::sparse_grid_accessor const& grid, n_array_view<double const, 2> points,
                                       n_array_view<long const, 1> codes) {
  long q = points.columns();
  long count = 0;
  walk_basis_values(grid, points, codes, std::numeric_limits<std::int64_t>::max(), [&](long p) {
    // The size of indices is the capacity for both outputs; the check comes before the write so
    // that a wrong count cannot run past them.
    if (count == indices.size()) TELKA_PANIC("more influential nodes than counted");
    indices[count] = p;
    return out.data() + q * count++;
  });
  return count;
}

long compute_partial_evaluation_vector(n_array_view<double, 1> values, n_array_view<long, 1> indices,
                                       sgdb::sparse_grid_accessor const& grid, n_array_view<double const, 1> point,
                                       n_array_view<long const, 1> codes, long level_sum_limit) {
  long count = 0;
  // Viewing the point as a d x 1 matrix makes q = 1, so each column is a single entry of values.
  walk_basis_values(grid, n_array_view<double const, 2>(point.data(), point.size(), 1), codes, level_sum_limit,
                    [&](long p) {
                      if (count == indices.size()) TELKA_PANIC("more influential nodes than counted");
                      indices[count] = p;
                      return values.data() + count++;
                    });
  return count;
}

} // namespace telka::sgdi
