#pragma once

#include "n_array/type/n_array_view.hpp"

// Chebyshev series on [-1, 1]. Samples are taken at the Chebyshev-Lobatto
// nodes x_i = -cos(i pi / (n - 1)), ascending; coefficient vectors hold c_0
// to c_(n-1) of sum c_k T_k(x).
namespace telka::nump {

// The n nodes, ascending, the halves mirrored exactly and the middle node of
// an odd count exactly 0; n = 1 gives the single node 0.
void compute_chebyshev_nodes(n_array_view<double, 1> out);

// sum c_k T_k(x) by the forward recurrence T_k = 2 x T_(k-1) - T_(k-2); 0 for
// no coefficients.
double evaluate_from_chebyshev_coefficients(n_array_view<double const, 1> coefficients, double x);

// The n + 1 coefficients of an antiderivative of the series of n
// coefficients, with constant term 0.
void integrate_chebyshev_coefficients(n_array_view<double, 1> out, n_array_view<double const, 1> coefficients);

// The running integral of the interpolant of n samples: at the n + 1 nodes of
// order n + 1, the integral from -1 (out[0] = 0).
void integrate_chebyshev(n_array_view<double, 1> out, n_array_view<double const, 1> in);

} // namespace telka::nump
