#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array_view.hpp"

// Clenshaw-Curtis weights on [0, 1] of the nested rules, from the weight
// table. The rule of level l uses the 2^(l-1) + 1 nodes of the levels 1 to l;
// its weights are grouped by the level j of the node, one value for the two
// ends and one value for each mirrored pair of level-j nodes, in the order of
// the node table's half values. The basis function of a level-l node in its
// own rule is that node's Lagrange polynomial on all nodes up to level l, so
// its integral over [0, 1] is the node's weight in group l of rule l.
namespace telka::sgdq {

// The weights of the nodes of level j in the rule of level l (j <= l): one
// value for j = 1 and j = 2, 2^(j-3) values from j = 3.
n_array_view<double const, 1> get_refinement_weights(long level, long node_level);

// The weight of node i of a level whose weight group is w (m values): mirrored
// nodes share one value.
inline double get_refinement_weight(n_array_view<double const, 1> w, long i) {
  long m = w.size();
  long mirrored = 2 * m - 1 - i;
  return w[mirrored < i ? mirrored : i];
}

// Per dimension the weights of its level's own nodes in its own rule, in the
// scope's memory.
n_array_view<n_array_view<double const, 1>, 1> make_weight_table(scoped_allocator& scope,
                                                                  n_array_view<long const, 1> levels);

// The weights of the nodes of one level in the rules of level l and l - 1 (0
// where the node is not in the smaller rule; for l = 1 the pair (1, 0)).
struct weight_delta {
  n_array_view<double const, 1> weights;
  n_array_view<double const, 1> previous_weights;
};

// weight_delta per dimension, for rule levels and node levels (each node
// level at most its rule level), in the scope's memory.
n_array_view<weight_delta, 1> make_weight_delta_table(scoped_allocator& scope, n_array_view<long const, 1> levels,
                                                      n_array_view<long const, 1> node_levels);

} // namespace telka::sgdq
