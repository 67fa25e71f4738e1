/*
 * Carries points between the unit square and the rotated bracket rectangle, with one monotone
 * cubic pair per eigen-direction followed by a rotation and a shift to the mode. The constructor
 * fits the pairs; the two point methods apply them in opposite directions, and compute_derivative1
 * gives the area factor.
 */
#include "gaussian_process/posterior_approx/monotonic_transformer.hpp"

#include "numeric/spline/monotonic_cubic_spline.hpp"

namespace telka::gprpx {

void fit_axis_transform(std::array<nump::hermite_cubic, 2>& out, double lo, double hi) {
  double x[3] = {0.0, 0.5, 1.0};
  double y[3] = {lo, 0.0, hi};
  double slopes[3];
  numsl::fit_monotonic_cubic_spline(n_array_view<double, 1>(slopes, 3), n_array_view<double const, 1>(x, 3),
                                    n_array_view<double const, 1>(y, 3));
  // Both segments use slopes[1] at the shared knot, so the derivative, and with it the Jacobian,
  // does not jump at the centre.
  out[0] = nump::hermite_cubic(0.0, 0.5, lo, 0.0, slopes[0], slopes[1]);
  out[1] = nump::hermite_cubic(0.5, 1.0, 0.0, hi, slopes[1], slopes[2]);
}

monotonic_transformer::monotonic_transformer(n_array_view<double const, 1> mode, n_array_view<double const, 2> v,
                                             bracket const& ends)
    : mode{mode[0], mode[1]}, v{v(0, 0), v(1, 0), v(0, 1), v(1, 1)} {
  fit_axis_transform(segments[0], ends[0], ends[1]);
  fit_axis_transform(segments[1], ends[2], ends[3]);
}

void monotonic_transformer::to_canonical_point(n_array_view<double, 1> out, n_array_view<double const, 1> w) const {
  double s[2];
  // Both coordinates are read into s before out is written, which is what allows out to alias w.
  for (long b = 0; b < 2; ++b) s[b] = segments[b][w[b] < 0.5 ? 0 : 1].compute_value(w[b]);
  out[0] = v[0] * s[0] + v[2] * s[1] + mode[0];
  out[1] = s[0] * v[1] + s[1] * v[3] + mode[1];
}

void monotonic_transformer::from_canonical_point(n_array_view<double, 1> out,
                                                 n_array_view<double const, 1> in) const {
  double d0 = in[0] - mode[0], d1 = in[1] - mode[1];
  // The transpose of the orthonormal v is its inverse. As s_b(0.5) = 0, the sign of t[b] alone
  // picks the segment.
  double t[2] = {v[0] * d0 + v[1] * d1, d0 * v[2] + d1 * v[3]};
  for (long b = 0; b < 2; ++b) out[b] = segments[b][t[b] < 0 ? 0 : 1].invert(t[b]);
}

double monotonic_transformer::compute_derivative1(n_array_view<double const, 1> w) const {
  double j = 1.0;
  for (long b = 0; b < 2; ++b) j *= segments[b][w[b] < 0.5 ? 0 : 1].compute_derivative1(w[b]);
  return j;
}

} // namespace telka::gprpx
