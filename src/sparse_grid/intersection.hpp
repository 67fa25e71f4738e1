#pragma once

#include "n_array/type/n_array_view.hpp"

// Detection of evaluation points that lie on grid nodes. A node of one
// dimension is named by its point code 2^(L-1) + i (L its level, i its index
// among the level's nodes): 1 for the centre, 2 and 3 for the ends, 4 and 5
// for level 3, 8 to 11 for level 4, ...; the code -1 marks a coordinate that
// is no node. A coordinate x coincides with a node y when 100000 / (x - y) is
// not finite, that is when they agree to within about 5.6e-304: the basis
// functions divide by x - y, and the coincidence test is what keeps every
// division that matters away from zero.
namespace telka::sgdb {

inline constexpr long no_intersection = -1;

// The code of the node up to level max_level that x coincides with, or -1.
long compute_intersection(long max_level, double x);

// compute_intersection for each coordinate of x.
void compute_intersection_vector(n_array_view<long, 1> codes, long max_level, n_array_view<double const, 1> x);

// Level of a code; INT64_MAX for -1, so that "no node" ranks above every
// level.
long unpack_intersection_level(long code);

// Node index of a code (-1 for -1).
long unpack_intersection_refinement(long code);

// The smallest (level of code_k) - l_k over the dimensions, a level-1
// dimension counting 0 and a -1 code INT64_MAX. Negative: every basis function
// of the subgrid vanishes at the point; zero: only the points with the code's
// node index in the dimensions coded at the subgrid's own level survive;
// positive: all of them are evaluated in full.
long min_intersection_delta(n_array_view<long const, 1> levels, n_array_view<long const, 1> codes);

// False when some dimension holds a node (code not -1) of a level below the
// subgrid's there, so that all the subgrid's basis functions vanish.
bool are_refinements_nonzero(n_array_view<long const, 1> levels, n_array_view<long const, 1> codes);

} // namespace telka::sgdb
