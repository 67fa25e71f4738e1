#include "numeric/polynomial/hermite_cubic.hpp"

#include <cmath>

#include "base/system/interruption.hpp"
#include "numeric/solver/halley_solver.hpp"

namespace telka::nump {

hermite_cubic::hermite_cubic(double x0, double x1, double y0, double y1, double d0, double d1)
    : x0(x0), h(x1 - x0), y0(y0), d0h(d0 * h), c3(2 * y0 - 2 * y1 + (d0 + d1) * h),
      c2(-3 * y0 + 3 * y1 - (2 * d0 + d1) * h) {}

double hermite_cubic::compute_value(double x) const {
  double t = (x - x0) / h;
  return ((c3 * t + c2) * t + d0h) * t + y0;
}

double hermite_cubic::compute_derivative1(double x) const {
  double t = (x - x0) / h;
  return ((3 * c3 * t + 2 * c2) * t + d0h) / h;
}

double hermite_cubic::compute_derivative2(double x) const {
  double t = (x - x0) / h;
  return (6 * c3 * t + 2 * c2) / (h * h);
}

double hermite_cubic::invert(double y) const {
  // Halley's method as in the root solver, on a segment that is known to
  // rise through y (below it at x0, above at x0 + h). Unlike the solver it
  // treats no value as undefined: a NaN target only exhausts the iterations.
  numslv::solver_bracket bracket(x0, x0 + h, -1, 1);
  double const scale = std::fabs(y) < 0x1p-26 ? std::fabs(y) + 1 : std::fabs(y);
  double x = bracket.safeguard(numslv::halley_safeguard_tolerance, x0 + h / 2);
  for (int iteration = 0; iteration < 10000; ++iteration) {
    bassy::check_interruption();
    double r = compute_value(x) - y;
    double d1 = compute_derivative1(x);
    if (std::fabs(r) / scale < 1e-6) return x;
    bracket.update_bracket(x, r);
    if (std::fabs(d1) < 0x1p-52) {
      x = (bracket.lo + bracket.hi) / 2;
    } else {
      double d2 = compute_derivative2(x);
      x = bracket.safeguard(numslv::halley_safeguard_tolerance, x - 2 * r * d1 / (2 * d1 * d1 - r * d2));
    }
  }
  throw numslv::solver_max_iterations_exceeded_error();
}

} // namespace telka::nump
