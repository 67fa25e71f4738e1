#pragma once

// The standard bound on the relative rounding error of k floating-point
// operations in double precision: gamma_k = k u / (1 - k u), u = 2^-53.

#include <cmath>

namespace telka::testkit {

inline double gamma(long k) {
  double const u = std::ldexp(1.0, -53);
  return static_cast<double>(k) * u / (1 - static_cast<double>(k) * u);
}

} // namespace telka::testkit
