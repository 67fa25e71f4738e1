#include "numeric/solver/bisection_solver.hpp"

#include <algorithm>
#include <cmath>

#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"

namespace telka::numslv {

namespace {

constexpr int max_bracketing_tries = 99;
// Halving an interval of doubles reaches two adjacent doubles within some
// 2100 passes (the exponent range and the significand's bits), after which
// the midpoint is no longer strictly inside; the cap only makes that bound
// explicit.
constexpr int max_bisection_passes = 4096;

// Whether m lies strictly between the ends a and b (in either order).
bool is_strictly_inside(double m, double a, double b) { return std::min(a, b) < m && m < std::max(a, b); }

} // namespace

bool bisection_solver::solve(bisection_solver_result& result, basf::function_ref<bool(double& y, double x)> f,
                             double x0, double step, double target) const {
  double a = x0;
  double b = 0;
  bool bracketed = false;
  double s = step;
  for (int k = 0; k < max_bracketing_tries && !bracketed; ++k) {
    double x = x0 + s;
    double y;
    // A NaN value with a defined point does not bracket.
    if (!f(y, x) || y <= target) {
      b = x;
      bracketed = true;
    }
    s *= 2;
  }
  if (!bracketed) TELKA_PANIC("unable to bracket function");
  for (int pass = 0; pass < max_bisection_passes; ++pass) {
    bassy::check_interruption();
    double m = (a + b) * 0.5;
    if (!std::isfinite(m) || !is_strictly_inside(m, a, b)) TELKA_PANIC("unable to bracket function");
    double y;
    if (!f(y, m)) {
      b = m;
      continue;
    }
    // NaN > target is false: a NaN value moves the far end.
    if (y > target) {
      a = m;
    } else {
      b = m;
    }
    if (std::isnan(y)) continue;
    if (std::fabs(y - target) <= options_->tolerance) {
      result.x = b;
      result.value = y;
      return true;
    }
  }
  TELKA_PANIC("unable to bracket function");
}

} // namespace telka::numslv
