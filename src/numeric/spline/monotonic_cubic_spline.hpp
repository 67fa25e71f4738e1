#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::numsl {

// Slopes at the knots of a monotone cubic spline through (x_i, y_i), x
// strictly increasing and y strictly monotone: averaged secants, shrunk left
// to right wherever the pair of slope-to-secant ratios of an interval lies
// outside the circle of radius 3 (which keeps the Hermite segments
// monotone). An interval with equal end values gets slopes 0 at both ends;
// a single knot gets slope 0.
void fit_monotonic_cubic_spline(n_array_view<double, 1> slopes, n_array_view<double const, 1> x,
                                n_array_view<double const, 1> y);

} // namespace telka::numsl
