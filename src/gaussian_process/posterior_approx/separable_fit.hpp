#pragma once

#include "gaussian_process/posterior_approx/monotonic_transformer.hpp"
#include "gaussian_process/problem_descriptor.hpp"
#include "gaussian_process/value_workspace.hpp"
#include "n_array/type/n_array_view.hpp"

// The separable part of the approximation: the density relative to the
// mode, exp(lp(u) - lp_mode), along the two axes of the unit square through
// its centre, sampled at Chebyshev-Lobatto nodes.
namespace telka::gprpx {

// nodes (count) := the Chebyshev-Lobatto nodes on [-1, 1]; column b of
// samples (count x 2) := the density at the unit-square points whose
// coordinate b is (node + 1) / 2 and whose other coordinate is 0.5 (1 at the
// centre node 0, 0 where the workspace is undefined). The workspace must
// have its covariance workspace set.
void fit_separable_posterior_approximation(n_array_view<double, 2> samples, n_array_view<double, 1> nodes,
                                           gprpt::value_workspace& ws, monotonic_transformer const& transformer,
                                           gprsp::problem_descriptor const& problem, double lp_mode);

// The separable factor at the unit-square point w: the product over b of the
// barycentric Chebyshev interpolant of column b at 2 (w_b - 0.5).
double compute_separable_factor(n_array_view<double const, 1> nodes, n_array_view<double const, 2> samples,
                                n_array_view<double const, 1> w);

} // namespace telka::gprpx
