#pragma once

#include <array>

#include "gaussian_process/posterior_approx/bracketer.hpp"
#include "n_array/type/n_array_view.hpp"
#include "numeric/polynomial/hermite_cubic.hpp"

namespace telka::gprpx {

// The map of the unit square onto the bracket rectangle of the u plane: per
// eigen-direction b a monotone piecewise cubic s_b(w_b) from [0, 1] onto
// [backward end, forward end] with s_b(0.5) = 0, then u = mode + V s. The
// centre (0.5, 0.5) goes to the mode.
class monotonic_transformer {
public:
  monotonic_transformer() = default;
  // v: 2 x 2, column b the b-th (unit) eigenvector.
  monotonic_transformer(n_array_view<double const, 1> mode, n_array_view<double const, 2> v, bracket const& ends);

  // out = the point of the u plane of the unit-square point w; out may be w.
  void to_canonical_point(n_array_view<double, 1> out, n_array_view<double const, 1> w) const;
  // The inverse; out may be in. Points outside the rectangle fail in the
  // Hermite inversion.
  void from_canonical_point(n_array_view<double, 1> out, n_array_view<double const, 1> in) const;
  // The Jacobian determinant of the map at w (V is orthonormal).
  double compute_derivative1(n_array_view<double const, 1> w) const;

  std::array<double, 2> mode{};
  // Column-major: v[0] = V00, v[1] = V10, v[2] = V01, v[3] = V11.
  std::array<double, 4> v{};
  // segments[b][0] on [0, 0.5], segments[b][1] on [0.5, 1].
  std::array<std::array<nump::hermite_cubic, 2>, 2> segments{};
};

// The two segments of one axis: the monotone cubic spline through (0, lo),
// (0.5, 0) and (1, hi), lo < 0 < hi.
void fit_axis_transform(std::array<nump::hermite_cubic, 2>& out, double lo, double hi);

} // namespace telka::gprpx
