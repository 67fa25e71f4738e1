/*
 * Maps levels to their stretches of the shared node table and to their node counts.
 */
#include "sparse_grid/refinement.hpp"

#include <new>

#include "n_array/type/scoped_array.hpp"
#include "sparse_grid/node_table.hpp"

namespace telka::sgdb {

n_array_view<double const, 1> get_refinements(long level) {
  if (level <= 2) return node_table_v.segment(level - 1, 1);
  // Level 3 takes position 2 and level 4 positions 3 and 4. Level 15 takes 4097 to 8192, the end
  // of the table, so a higher level would read past it.
  return node_table_v.segment((1L << (level - 3)) + 1, 1L << (level - 3));
}

n_array_view<n_array_view<double const, 1>, 1> make_refinement_table(scoped_allocator& scope,
                                                                      n_array_view<long const, 1> levels) {
  auto table = allocate_scoped_array<n_array_view<double const, 1>, 1>(scope, {levels.size()});
  for (long k = 0; k < levels.size(); ++k) new (&table[k]) n_array_view<double const, 1>(get_refinements(levels[k]));
  return table;
}

long count_refinements(n_array_view<long const, 1> levels) {
  long n = 1;
  for (long l : levels) n *= count_level_nodes(l);
  return n;
}

} // namespace telka::sgdb
