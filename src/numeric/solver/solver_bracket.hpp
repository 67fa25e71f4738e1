#pragma once

#include <limits>

namespace telka::numslv {

// Two ends of an interval and the signs of a function there. The ends may
// come in either order. The bracket is valid, known to enclose a sign change,
// exactly when the product of the signs is -1; a NaN sign (unset) makes it
// invalid. Signs are taken from the sign bit, so -0.0 and a NaN with its sign
// bit set count as -1.
struct solver_bracket {
  double lo = std::numeric_limits<double>::quiet_NaN();
  double hi = std::numeric_limits<double>::quiet_NaN();
  double sign_lo = std::numeric_limits<double>::quiet_NaN();
  double sign_hi = std::numeric_limits<double>::quiet_NaN();

  // The empty bracket: no end set yet.
  solver_bracket() = default;
  // Ends lo and hi where the function has the values f_lo and f_hi.
  solver_bracket(double lo, double hi, double f_lo, double f_hi);

  bool is_valid() const { return sign_lo * sign_hi == -1; }

  // Records a point x with residual f: it replaces the second end when its
  // sign is opposite to the first end's, and the first end otherwise
  // (also while the first end is unset).
  void update_bracket(double x, double f);

  // x unchanged while the bracket is not valid; otherwise x clamped into the
  // bracket, or the bracket's midpoint when the clamped point lies within
  // relative distance tolerance (strictly) of an end.
  double safeguard(double tolerance, double x) const;
};

} // namespace telka::numslv
