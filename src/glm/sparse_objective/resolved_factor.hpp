#pragma once

#include "glm/sparse_objective/aloocv_objective.hpp"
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

// Whether the minimum x of the inner fit is determined along every direction
// to the accuracy of its gradient: with C^-1 the inverse of the Hessian's
// Cholesky factor (lower triangle) and r the rounding of each gradient entry,
// the bound |C^-T| |C^-1| r on how far that rounding moves the minimum stays
// within 2^-5 of the weights' scale max(1, max_j |x_j|). Two equal features
// at a ridge penalty beta^2 near 0 have curvature 4 beta^2 along their split,
// which a factor may still resolve while the split itself is set by rounding:
// the fit then ends at an uneven split its gradient cannot see, and the
// weights' derivatives with respect to beta are of the order of the split
// over beta.
bool determines_every_direction(n_array_view<double const, 2> inverse_factor, n_array_view<double const, 1> rounding,
                                n_array_view<double const, 1> x);

// The same for the inner solution of an ALO-CV evaluation whose factor's
// inverse is in the state: the rounding of each gradient entry
// g_j = sum_i X^T[f, i] d_i (d the loss's first derivatives for the
// weight's class) is n units of 2^-52 of the sum of its terms' magnitudes;
// the regularizer's terms are exact to far less. False leaves theta
// undefined for the outer optimization.
bool determines_inner_minimum(aloocv_evaluation_state const& state, cost_objective const& objective);

} // namespace telka::glmsj
