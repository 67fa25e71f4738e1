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

// Whether the point with gradient g is settled: the Newton step H^{-1} g
// from it, from the same factor and measured in the metric of H's diagonal
// (max_j |step_j| * sqrt(H_jj)), lies below tolerance. The inner fit's
// gradient test is scaled by that diagonal alone, so along a direction whose
// curvature lies far below the diagonal yet above its rounding (both class
// rows of a feature on with opposite signs at a small ridge penalty: only
// the ridge fixes their common shift) a point far from the minimum passes
// it, and the derivatives of the solution, which assume the minimum, are
// those of another point.
bool settles_newton_step(n_array_view<double const, 2, linb::symmetric_structure> factor,
                         n_array_view<double const, 1> gradient, double tolerance);

} // namespace telka::glmsj
