#pragma once

#include "n_array/type/n_array.hpp"

namespace telka::gprpx {

// Thrown by value when a point of the approximation has a higher posterior
// density than the supposed mode: the caller restarts its mode search from
// there. Of no exception hierarchy on purpose, so that no handler for
// std::exception takes it for a failure.
class bad_optimum_error {
public:
  bad_optimum_error(double improvement, double u0, double u1) : improvement(improvement), point(2L) {
    point[0] = u0;
    point[1] = u1;
  }

  // M = lp(point) - lp(mode) > 0.
  double improvement;
  // (ln l, ln eta), on the default resource.
  n_array<double, 1> point;
};

} // namespace telka::gprpx
