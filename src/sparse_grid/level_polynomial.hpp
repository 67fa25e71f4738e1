#pragma once

#include "n_array/type/n_array_view.hpp"

// The level polynomials of the hierarchical basis. P_l (l >= 2) vanishes at
// every node of the levels 1 to l and has slope 1 at each node of level l, so
// that P_l(x) / (x - p) is the Lagrange polynomial of the level-l node p on
// all nodes up to level l. In the angle theta = acos(2x - 1), with the
// multiplier m = (x - 1) x / sin(theta),
//   P_l = -sin(2^(l-1) theta) m' / 2^(l-2),  m' = -m/2 for l = 2, m for l >= 3;
// P_2(x) = 2x (x - 0.5)(x - 1). P_l has odd degree 2^(l-1) + 1 and is odd
// about the centre: P_l(1 - x) = -P_l(x). The theta form is undefined at
// x = 0 and x = 1; callers detect nodes before they use it.
namespace telka::sgdb {

double level_polynomial_theta(double x);
double level_polynomial_multiplier(double x, double theta);

// 1 for level 1, else P_l at the angle theta with multiplier m.
double evaluate_level_polynomial_of_theta(long level, double theta, double m);

double evaluate_level_polynomial(long level, double x);

// The product of P_(l_k) over the dimensions whose level l_k is neither 1 nor
// the level of the point's code there (those contribute 1): the common factor
// of the basis functions of a subgrid at one point.
double evaluate_level_polynomials_of_theta(n_array_view<long const, 1> levels, n_array_view<long const, 1> codes,
                                           n_array_view<double const, 1> thetas,
                                           n_array_view<double const, 1> multipliers);

} // namespace telka::sgdb
