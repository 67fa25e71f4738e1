#pragma once

namespace telka::nump {

// The cubic on [x0, x0 + h] with given end values and slopes, held in the
// variable t = (x - x0) / h as p(t) = ((c3 t + c2) t + d0 h) t + y0.
struct hermite_cubic {
  double x0 = 0;
  double h = 0;
  double y0 = 0;
  double d0h = 0; // left slope times h
  double c3 = 0;
  double c2 = 0;

  hermite_cubic() = default;
  // Values y0, y1 and slopes d0, d1 at the ends x0 and x1.
  hermite_cubic(double x0, double x1, double y0, double y1, double d0, double d1);

  // Value and derivatives at x, also outside [x0, x1].
  double compute_value(double x) const;
  double compute_derivative1(double x) const;
  double compute_derivative2(double x) const;

  // The x in [x0, x1] with p(x) = y, for a segment that rises from below y
  // to above it: Halley's method inside the bracket [x0, x1] to a relative
  // residual of 1e-6 (absolute when |y| < 2^-26). Throws
  // solver_max_iterations_exceeded_error after 10000 iterations.
  double invert(double y) const;
};

} // namespace telka::nump
