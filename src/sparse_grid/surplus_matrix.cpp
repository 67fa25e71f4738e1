/*
 * Builds a row-compressed sparse matrix in two passes over the same traversal of grid points. The
 * first pass only counts entries, so values and columns are allocated once at their final size;
 * the second writes each row into the unused tail of those arrays. Both passes must visit the
 * points in the same order, since a row's index is just the number of points visited before it.
 */
#include "sparse_grid/surplus_matrix.hpp"

#include "base/memory/scoped_allocator.hpp"
#include "base/system/panic.hpp"
#include "n_array/type/scoped_array.hpp"
#include "sparse_grid/evaluation_matrix.hpp"
#include "sparse_grid/refinement.hpp"
#include "sparse_grid/subgrid.hpp"

namespace telka::sgdq {

namespace {

// Calls visit(level sum, codes, coordinates) for every grid point in point
// numbering, the codes being the point's own levels and node indices.
template <class Visit>
void for_each_point(sgdb::sparse_grid_accessor const& grid, Visit&& visit) {
  long d = grid.num_dims();
  auto scope = make_scoped_allocator();
  auto codes = allocate_scoped_array<long, 1>(scope, {d});
  auto x = allocate_scoped_array<double, 1>(scope, {d});
  grid.for_each_subgrid_from_level_sum(0, [&](sgdb::subgrid_view const& s) {
    // Scratch for one subgrid's node table, while codes and x are shared by all points and
    // overwritten each time, so a visitor must not keep its views.
    auto inner = make_scoped_allocator();
    auto half = sgdb::make_refinement_table(inner, s.levels);
    long sum = sgdi::compute_level_sum(s.levels);
    for (long j = 0; j < s.refinements.columns(); ++j) {
      for (long k = 0; k < d; ++k) {
        // Level and index packed in one number, 2^(level - 1) + index: level 3, index 2 gives 4 +
        // 2 = 6. Levels must be at least 1 for the shift to be valid.
        codes[k] = (1L << (s.levels[k] - 1)) + s.refinements(k, j);
        x[k] = sgdb::get_refinement_node(half[k], s.refinements(k, j));
      }
      visit(sum, codes, x);
    }
    return true;
  });
}

} // namespace

void compute_surplus_matrix(surplus_matrix& out, sgdb::sparse_grid_accessor const& grid) {
  long n = grid.num_points();
  std::pmr::memory_resource* resource = out.values().resource();
  long nonzeros = 0;
  for_each_point(grid, [&](long, n_array_view<long const, 1> codes, n_array_view<double const, 1>) {
    nonzeros += sgdb::count_influential_nodes(grid, codes);
  });
  n_array<double, 1> values(nonzeros, resource);
  n_array<long, 1> columns(nonzeros, resource);
  n_array<long, 1> offsets(n + 1, resource);
  long row = 0;
  long end = 0;
  offsets[0] = 0;
  for_each_point(grid, [&](long sum, n_array_view<long const, 1> codes, n_array_view<double const, 1> x) {
    long rest = nonzeros - end;
    long count = sgdi::compute_partial_evaluation_vector(values.view().segment(end, rest),
                                                         columns.view().segment(end, rest), grid, x, codes, sum - 1);
    end += count;
    // The count included the diagonal, so one slot must still be free here; without the check the
    // next two writes would run past the arrays.
    if (end == nonzeros) TELKA_PANIC("surplus matrix row longer than counted");
    // The diagonal, counted as the point's own influence.
    values[end] = 1;
    columns[end] = row;
    ++end;
    // Closes this row and opens the next: a first row holding just its diagonal gives offsets 0,
    // 1.
    offsets[++row] = end;
  });
  out = surplus_matrix(n, n, std::move(values), std::move(columns), std::move(offsets), resource);
}

} // namespace telka::sgdq
