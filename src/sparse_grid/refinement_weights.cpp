#include "sparse_grid/refinement_weights.hpp"

#include <new>

#include "base/system/panic.hpp"
#include "n_array/type/scoped_array.hpp"
#include "sparse_grid/weight_table.hpp"

namespace telka::sgdq {

namespace {

// Rule l's block starts at l + 2^(l-2) - 2 (rule 1 at 0) and holds the centre,
// the ends, then 2^(j-3) values for each node level j = 3 to l.
long block_start(long level) { return level == 1 ? 0 : level + (1L << (level - 2)) - 2; }

} // namespace

n_array_view<double const, 1> get_refinement_weights(long level, long node_level) {
  if (node_level < 1 || node_level > level) TELKA_PANIC("node level outside its rule");
  long start = block_start(level);
  if (node_level <= 2) return weight_table_v.segment(start + node_level - 1, 1);
  long count = 1L << (node_level - 3);
  return weight_table_v.segment(start + count + 1, count);
}

n_array_view<n_array_view<double const, 1>, 1> make_weight_table(scoped_allocator& scope,
                                                                  n_array_view<long const, 1> levels) {
  auto table = allocate_scoped_array<n_array_view<double const, 1>, 1>(scope, {levels.size()});
  for (long k = 0; k < levels.size(); ++k) {
    new (&table[k]) n_array_view<double const, 1>(get_refinement_weights(levels[k], levels[k]));
  }
  return table;
}

n_array_view<weight_delta, 1> make_weight_delta_table(scoped_allocator& scope, n_array_view<long const, 1> levels,
                                                      n_array_view<long const, 1> node_levels) {
  auto table = allocate_scoped_array<weight_delta, 1>(scope, {levels.size()});
  for (long k = 0; k < levels.size(); ++k) {
    long l = levels[k], j = node_levels[k];
    auto weights = get_refinement_weights(l, j);
    n_array_view<double const, 1> previous;
    if (j <= l - 1) {
      previous = get_refinement_weights(l - 1, j);
    } else {
      // The nodes of the rule's own level are not in the smaller rule.
      auto zeros = allocate_scoped_array<double, 1>(scope, {weights.size()});
      zeros = 0.0;
      previous = zeros;
    }
    new (&table[k]) weight_delta{weights, previous};
  }
  return table;
}

} // namespace telka::sgdq
