#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::glmsj {

// Whether the Cholesky factor C (lower triangle) of a Hessian H = C C^T of
// order a resolves every direction: C_jj^2 > a * 2^-52 * H_jj for each j,
// H_jj being the squared norm of row j of C. A smaller pivot leaves column j
// of H a combination of the earlier columns up to rounding (a feature
// repeated at a ridge penalty near 0): the minimum is then not determined
// along that direction, and neither are the derivatives of the solution.
bool resolves_every_direction(n_array_view<double const, 2, linb::symmetric_structure> factor);

} // namespace telka::glmsj
