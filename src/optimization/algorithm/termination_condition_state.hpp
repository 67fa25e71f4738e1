#pragma once

#include <limits>

namespace telka::optb {

// The values of the trust-region optimizer's last termination test; both
// NaN when none was made.
struct termination_condition_state {
  // abs(f_new - f_old) / (abs(f_old) + 1) of the last accepted step.
  double relative_value_change = std::numeric_limits<double>::quiet_NaN();
  // max over i of abs(g_i / d_i), d_i the square root of abs(H_ii) when that
  // is not below the diagonal threshold, 1 otherwise.
  double scaled_gradient_norm = std::numeric_limits<double>::quiet_NaN();
};

} // namespace telka::optb
