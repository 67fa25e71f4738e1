/*
 * Narrows an interval around a sign change: update_bracket moves one end to each evaluated point,
 * and safeguard corrects the next proposal, so a solver records a point before asking for the
 * following one.
 */
#include "numeric/solver/solver_bracket.hpp"

#include <algorithm>
#include <cmath>

namespace telka::numslv {

solver_bracket::solver_bracket(double lo, double hi, double f_lo, double f_hi)
    : lo(lo), hi(hi), sign_lo(std::copysign(1.0, f_lo)), sign_hi(std::copysign(1.0, f_hi)) {}

void solver_bracket::update_bracket(double x, double f) {
  double s = std::copysign(1.0, f);
  // While sign_lo is NaN this test fails, so the first recorded point becomes lo.
  if (sign_lo * s == -1) {
    hi = x;
    sign_hi = s;
  } else {
    lo = x;
    sign_lo = s;
  }
}

double solver_bracket::safeguard(double tolerance, double x) const {
  if (!is_valid()) return x;
  double low = std::min(lo, hi);
  double high = std::max(lo, hi);
  // Written with comparisons rather than std::clamp so that a NaN x stays NaN.
  double c = x < low ? low : (x > high ? high : x);
  double r = std::min(std::fabs(hi - c), std::fabs(lo - c)) / std::fabs(hi - lo);
  if (r < tolerance) return lo + (hi - lo) * 0.5;
  return c;
}

} // namespace telka::numslv
