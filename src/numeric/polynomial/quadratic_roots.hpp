#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::nump {

// The real roots of a x^2 + b x + c, ascending, in the front of roots (whose
// capacity is 2), which is shortened to their number: 0, 1 or 2. The larger
// root in magnitude comes from the form without cancellation, the other from
// the product of the roots.
void compute_quadratic_roots(n_array_view<double, 1>& roots, double a, double b, double c);

} // namespace telka::nump
