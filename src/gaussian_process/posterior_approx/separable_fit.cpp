/*
 * Approximates the density by a product of two one-dimensional profiles through the mode, one per
 * axis of the unit square. The fit samples each profile at Chebyshev nodes, and
 * compute_separable_factor interpolates and multiplies them, so it needs the same nodes and
 * samples.
 */
#include "gaussian_process/posterior_approx/separable_fit.hpp"

#include <cmath>

#include "base/system/interruption.hpp"
#include "numeric/polynomial/barycentric_interpolation.hpp"
#include "numeric/polynomial/chebyshev.hpp"

namespace telka::gprpx {

void fit_separable_posterior_approximation(n_array_view<double, 2> samples, n_array_view<double, 1> nodes,
                                           gprpt::value_workspace& ws, monotonic_transformer const& transformer,
                                           gprsp::problem_descriptor const& problem, double lp_mode) {
  nump::compute_chebyshev_nodes(nodes);
  long count = nodes.size();
  for (long b = 0; b < 2; ++b) {
    for (long i = 0; i < count; ++i) {
      double c = nodes[i];
      // The node 0 is the mode itself, where the density relative to the mode is exp(0) = 1; no
      // workspace is computed for it.
      if (c == 0) {
        samples(i, b) = 1.0;
        continue;
      }
      bassy::check_interruption();
      double w[2] = {0.5, 0.5};
      // Only coordinate b moves, the other stays at the centre: c = -1 gives 0 and c = 0.5 gives
      // 0.75.
      w[b] = 0.5 * c + 0.5;
      double u[2];
      transformer.to_canonical_point(n_array_view<double, 1>(u, 2), n_array_view<double const, 1>(w, 2));
      samples(i, b) = 0.0;
      if (gprpt::compute_value_workspace(ws, problem, std::exp(u[0]), std::exp(u[1]))) {
        // A value that is not finite (S^2 at or below 0) counts as
        // undefined, as on the sparse grid.
        double m = ((u[1] + u[0]) - gprpt::compute_value(ws)) - lp_mode;
        if (std::isfinite(m)) samples(i, b) = std::exp(m);
      }
    }
  }
}

double compute_separable_factor(n_array_view<double const, 1> nodes, n_array_view<double const, 2> samples,
                                n_array_view<double const, 1> w) {
  double s = 1.0;
  for (long b = 0; b < 2; ++b) {
    // Undoes the node mapping of the fit: w = 0.75 is looked up at 0.5.
    s *= nump::compute_barycentric_chebyshev_interpolation(nodes, samples.column(b), 2 * (w[b] - 0.5));
  }
  return s;
}

} // namespace telka::gprpx
