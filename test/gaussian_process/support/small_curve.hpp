#pragma once

// The twelve-point data set of the GP fit tests: x = 0, 0.5, ..., 5.5 (one
// feature, one column per observation) and y a smooth curve with a little
// deterministic noise.
#include <cmath>

#include "n_array/type/n_array.hpp"

namespace telka::gptest {

struct small_curve {
  static constexpr long n = 12;
  n_array<double, 2> x = n_array<double, 2>(1, n);
  n_array<double, 1> y = n_array<double, 1>(n);

  small_curve() {
    for (long i = 0; i < n; ++i) {
      x(0, i) = 0.5 * i;
      y(i) = std::sin(1.3 * x(0, i)) + 0.1 * std::cos(7.0 * i);
    }
  }
};

} // namespace telka::gptest
