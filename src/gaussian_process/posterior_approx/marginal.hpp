#pragma once

#include "base/function/function_ref.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "gaussian_process/posterior_approx/bracketer.hpp"
#include "n_array/type/n_array_view.hpp"

// One-dimensional marginal densities of the approximated posterior, over the
// variable t in [-1, 1] of the range [lo, hi] of one log hyperparameter
// (offsets from the mode's coordinate): coordinate = (hi - lo)/2 t +
// (lo + hi)/2.
namespace telka::gprpx {

struct marginal {
  n_array_view<double, 1> pdf;              // 2m values at the pdf nodes, integral 1 over t
  n_array_view<double, 1> cdf;              // 2m + 1 values at the CDF nodes, 0 to 1
  n_array_view<double const, 1> pdf_nodes;  // 2m Chebyshev-Lobatto nodes
  n_array_view<double const, 1> cdf_nodes;  // 2m + 1 Chebyshev-Lobatto nodes
  double lo = 0;
  double hi = 0;
};

// The density of points given as offsets from the mode: out (k) at the
// columns of points (2 x k), which it may overwrite.
using posterior_density_ref = basf::function_ref<void(n_array_view<double, 1>, n_array_view<double, 2>)>;

// Records the two node tables and gives the still-empty value views scoped
// memory: as many pdf values as pdf nodes and one more CDF value.
void setup_marginal(marginal& out, scoped_allocator& scope, n_array_view<double const, 1> pdf_nodes,
                    n_array_view<double const, 1> cdf_nodes);

// The marginal of axis a (0: ln l, 1: ln eta) of the density over the
// bracket rectangle (v's columns the eigen-directions): zero at both ends,
// slice integrals at the interior pdf nodes, their running integral as the
// CDF, both divided by the total. Fails with "marginal density has no mass"
// when the total is not finite and positive.
void marginalize(marginal& out, posterior_density_ref density, n_array_view<double const, 2> v,
                 bracket const& ends, long axis);

// The integral of the density over the line on which coordinate a is x,
// inside the bracket rectangle, by a Gauss-Legendre rule of ceil(count / 2)
// nodes; 0 when the line misses the rectangle.
double integrate_slice(posterior_density_ref density, n_array_view<double const, 2> v, bracket const& ends,
                       long count, long axis, double x);

// The range of coordinate a over the bracket rectangle: the extremes over
// its four corners.
void get_axis_range(double& lo, double& hi, n_array_view<double const, 2> v, bracket const& ends, long axis);

// The stretch lo <= hi of the other coordinate over which the line
// (coordinate a = x) lies inside the rectangle; false when it misses it.
bool clip_along_axis(double& lo, double& hi, n_array_view<double const, 2> v, bracket const& ends, long axis,
                     double x);

// Barycentric Chebyshev interpolation of the pdf or CDF values at x (an
// offset from the mode's coordinate); outside (lo, hi) the pdf is 0 and the
// CDF 0 below and 1 above.
double compute_pdf(marginal const& m, double x);
double compute_cdf(marginal const& m, double x);

} // namespace telka::gprpx
