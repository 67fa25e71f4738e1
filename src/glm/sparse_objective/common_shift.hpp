#pragma once

#include "glm/sparse_objective/cost_objective.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::glmsj {

// A link whose predictors cover all K classes (no reference class) is the
// softmax, whose loss is unchanged when one vector is added to the weights
// of every class. K on weights, one per class, that read the same feature
// values and whose signs sum to 0 then leave both the loss and the lasso
// term unchanged along their common shift u (1/sqrt(K) at each of them),
// and only the ridge term fixes it: its minimum along u is where the K
// weights sum to 0, and the curvature there is 2 beta^2. At a small ridge
// hyperparameter that lies far below the Hessian's diagonal, so the inner
// fit's gradient test, scaled by the diagonal, passes points far from the
// minimum along u (1.3 away at beta 1e-6), and the inverse Hessian carries
// 1 / (2 beta^2) along u into the leverages and the weights' derivatives.
// Neither the ALO-CV loss nor its derivatives depend on that part: along u
// every predictor, and every leave-one-out predictor, moves by the same
// amount in each class, which the softmax does not see.
struct common_shifts {
  // Column j: the positions, among the objective's on weights, of the K
  // weights of shift j, in class order.
  n_array<long, 2> members;
};

// The common shifts of the objective's on weights x at which subtracting
// their mean keeps each weight's sign (always so for K = 2); none for a
// link with a reference class or of one class.
void find_common_shifts(common_shifts& shifts, n_array_view<double const, 1> x, cost_objective const& objective);

// Moves the weights of each shift to their minimum along it, subtracting
// their mean; returns whether a weight moved.
bool settle_common_shifts(n_array_view<double, 1> x, common_shifts const& shifts);

// Adds gamma u u^T to the Hessian H (lower triangle) for each shift, gamma
// being the mean of H's diagonal over its weights: the curvature along u
// becomes that of its weights' own directions, and the part of H^-1 along
// u, which changes no ALO-CV quantity, no longer grows as 1 / beta^2.
void add_common_shift_curvature(n_array_view<double, 2, linb::symmetric_structure> hessian,
                                common_shifts const& shifts);

} // namespace telka::glmsj
