/*
 * Reduces a two-dimensional density over the rotated bracket rectangle to a normalised pdf and CDF
 * of one coordinate. setup_marginal has to run first, because marginalize writes into the views it
 * provides. marginalize takes the range from get_axis_range and integrates one slice per interior
 * node, each slice being cut to the rectangle by clip_along_axis. compute_pdf and compute_cdf then
 * interpolate the stored values.
 */
#include "gaussian_process/posterior_approx/marginal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/algorithm/clip_line.hpp"
#include "base/system/interruption.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/scoped_array.hpp"
#include "numeric/polynomial/barycentric_interpolation.hpp"
#include "numeric/polynomial/chebyshev.hpp"
#include "numeric/quadrature/gauss_legendre_quadrature.hpp"

namespace telka::gprpx {

void setup_marginal(marginal& out, scoped_allocator& scope, n_array_view<double const, 1> pdf_nodes,
                    n_array_view<double const, 1> cdf_nodes) {
  out.pdf_nodes = pdf_nodes;
  out.cdf_nodes = cdf_nodes;
  // Views that already have memory are kept, so their sizes must match the node tables passed in.
  if (out.pdf.data() == nullptr) out.pdf = allocate_scoped_array<double, 1>(scope, {pdf_nodes.size()});
  if (out.cdf.data() == nullptr) out.cdf = allocate_scoped_array<double, 1>(scope, {pdf_nodes.size() + 1});
}

void get_axis_range(double& lo, double& hi, n_array_view<double const, 2> v, bracket const& ends, long axis) {
  lo = std::numeric_limits<double>::infinity();
  hi = -std::numeric_limits<double>::infinity();
  for (long i = 0; i < 2; ++i) {
    for (long j = 2; j < 4; ++j) {
      // Row axis of v turns a corner's eigen coordinates into the wanted offset. With the row
      // (0.6, 0.8) and ends {-1, 2, -3, 1} the corners give -3, 0.2, -1.2 and 2, so the range is
      // [-3, 2].
      double c = v(axis, 0) * ends[i] + v(axis, 1) * ends[j];
      lo = std::min(lo, c);
      hi = std::max(hi, c);
    }
  }
}

bool clip_along_axis(double& lo, double& hi, n_array_view<double const, 2> v, bracket const& ends, long axis,
                     double x) {
  long other = 1 - axis;
  // The segment must reach past the rectangle on both sides: every point
  // of the rectangle lies within the radius of its circumscribed circle of
  // the mode (the largest bracket value alone falls short of the corners of
  // a rotated rectangle).
  double e0 = std::max(-ends[0], ends[1]), e1 = std::max(-ends[2], ends[3]);
  // Ends {-3, 2, -4, 1} give e0 = 3, e1 = 4 and b = 5, the distance of the farthest corner.
  double b = std::sqrt(e0 * e0 + e1 * e1);
  double p[2][2]; // p[end][coordinate] in the u plane, as offsets
  p[0][axis] = x;
  p[0][other] = -b;
  p[1][axis] = x;
  p[1][other] = b;
  double t[2][2]; // eigen coordinates of the two ends
  for (long e = 0; e < 2; ++e) {
    // The columns of v are orthonormal, so its transpose undoes the rotation; in eigen coordinates
    // the rectangle is axis-aligned and can be clipped against.
    for (long k = 0; k < 2; ++k) t[e][k] = v(0, k) * p[e][0] + v(1, k) * p[e][1];
  }
  if (!algg::clip_line(t[0][0], t[0][1], t[1][0], t[1][1], ends[0], ends[2], ends[1], ends[3])) return false;
  double o0 = v(other, 0) * t[0][0] + v(other, 1) * t[0][1];
  double o1 = v(other, 0) * t[1][0] + v(other, 1) * t[1][1];
  lo = std::min(o0, o1);
  hi = std::max(o0, o1);
  return true;
}

double integrate_slice(posterior_density_ref density, n_array_view<double const, 2> v, bracket const& ends,
                       long count, long axis, double x) {
  double lo, hi;
  if (!clip_along_axis(lo, hi, v, ends, axis, x)) return 0.0;
  // A k-node Gauss-Legendre rule is exact up to degree 2k - 1: count = 8 asks for degree 7 and
  // gets 4 nodes.
  auto rule = numqd::get_gauss_legendre_quadrature_point_weights(numqd::count_gauss_legendre_required_nodes(count - 1));
  long k = rule.nodes.size();
  auto scope = make_scoped_allocator();
  auto points = allocate_scoped_array<double, 2>(scope, {2, k});
  auto values = allocate_scoped_array<double, 1>(scope, {k});
  double middle = (lo + hi) / 2, half = (hi - lo) / 2;
  for (long i = 0; i < k; ++i) {
    points(axis, i) = x;
    points(1 - axis, i) = middle + rule.nodes[i] * half;
  }
  density(values, points);
  neumaier_sum sum;
  for (long i = 0; i < k; ++i) sum.add(rule.weights[i] * values[i]);
  // The factor half is the derivative of the map from [-1, 1] to [lo, hi].
  return half * sum.result();
}

void marginalize(marginal& out, posterior_density_ref density, n_array_view<double const, 2> v,
                 bracket const& ends, long axis) {
  get_axis_range(out.lo, out.hi, v, ends, axis);
  long count = out.pdf_nodes.size();
  double middle = (out.lo + out.hi) / 2, half = (out.hi - out.lo) / 2;
  // At lo and hi the line meets a rotated rectangle in a single corner, so the slice has no
  // length.
  out.pdf[0] = 0;
  out.pdf[count - 1] = 0;
  for (long i = 1; i + 1 < count; ++i) {
    double x = half * out.pdf_nodes[i] + middle;
    bassy::check_interruption();
    out.pdf[i] = integrate_slice(density, v, ends, count, axis, x);
  }
  nump::integrate_chebyshev(out.cdf, out.pdf);
  double total = out.cdf[count];
  if (!(total > 0) || !std::isfinite(total)) throw std::runtime_error("marginal density has no mass");
  // The total is an integral over t, so the pdf is a density in t, not in the coordinate. On the
  // range [-3, 2] a stored 0.5 means 0.5 / 2.5 = 0.2 per unit of the coordinate.
  for (double& x : out.pdf) x /= total;
  for (double& x : out.cdf) x /= total;
}

double compute_pdf(marginal const& m, double x) {
  // The negated test also returns 0 for a NaN x, and an empty range never reaches the division.
  if (!(x > m.lo && x < m.hi)) return 0.0;
  double t = (x - (m.lo + m.hi) / 2) / ((m.hi - m.lo) / 2);
  return nump::compute_barycentric_chebyshev_interpolation(m.pdf_nodes, m.pdf, t);
}

double compute_cdf(marginal const& m, double x) {
  if (x <= m.lo) return 0.0;
  if (x >= m.hi) return 1.0;
  // Maps the range back to [-1, 1]: on [-3, 2], x = 1 gives t = 1.5 / 2.5 = 0.6.
  double t = (x - (m.lo + m.hi) / 2) / ((m.hi - m.lo) / 2);
  return nump::compute_barycentric_chebyshev_interpolation(m.cdf_nodes, m.cdf, t);
}

} // namespace telka::gprpx
