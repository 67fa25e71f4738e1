#pragma once

#include <cfloat>
#include <cmath>

namespace telka::basmt {

// The distance from 1 to the next larger double, 2^-52.
inline constexpr double machine_epsilon = 2.220446049250313e-16;

// Whether x is a finite number: |x| <= DBL_MAX fails for NaN and for both
// infinities.
inline bool is_finite(double x) { return std::fabs(x) <= DBL_MAX; }

} // namespace telka::basmt
