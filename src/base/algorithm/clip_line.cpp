#include "base/algorithm/clip_line.hpp"

namespace telka::algg {

namespace {
// Narrows [t0, t1] by the slab [low, high] of one coordinate. A zero
// direction adds no bound but rejects a segment outside the slab. A NaN
// bound compares false and leaves the interval as it was.
bool clip_axis(double origin, double delta, double low, double high, double& t0, double& t1) {
  if (delta == 0.0) return !(origin - low < 0.0 || high - origin < 0.0);
  double a = (low - origin) / delta;
  double b = (high - origin) / delta;
  double lower = delta > 0.0 ? a : b;
  double upper = delta > 0.0 ? b : a;
  if (lower > t0) t0 = lower;
  if (upper < t1) t1 = upper;
  return true;
}
} // namespace

bool clip_line(double& x0, double& y0, double& x1, double& y1, double xmin, double ymin, double xmax, double ymax) {
  double dx = x1 - x0;
  double dy = y1 - y0;
  double t0 = 0.0;
  double t1 = 1.0;
  if (!clip_axis(x0, dx, xmin, xmax, t0, t1)) return false;
  if (!clip_axis(y0, dy, ymin, ymax, t0, t1)) return false;
  if (t0 > t1) return false;
  x1 = x0 + t1 * dx;
  y1 = y0 + t1 * dy;
  x0 = x0 + t0 * dx;
  y0 = y0 + t0 * dy;
  return true;
}

} // namespace telka::algg
