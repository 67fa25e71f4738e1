#pragma once

#include "glm/sparse_objective/aloocv_objective.hpp"
#include "glm/sparse_objective/constraint_bookkeeper.hpp"
#include "n_array/type/n_array.hpp"

// The latent values lambda_j - |g_j| of the inactive-off weights of a region
// and the choice of the one that wants most to turn on.
namespace telka::glmso {

// One value per inactive-off weight, at theta and the evaluation state of
// the region's ALO-CV objective there; fails when they cannot be computed.
void compute_latent_off_abs_delta_vector(n_array_view<double, 1> out, glmsj::aloocv_objective const& objective,
                                         n_array_view<double const, 1> theta, optj::evaluation_state const* state,
                                         glmc::constraint_bookkeeper const& bookkeeper);

// The smallest latent value below min(0, smallest enforced constraint
// value) (0 without enforced values), the first one on ties: its position
// among the latent values and the value, or -1 and the threshold. A latent
// value within its rounding of zero (the entry of `rounding` at the same
// position; none when it is empty) does not count as wanting to turn on.
void try_pick_new_latent_constraint(long& index, double& value, n_array_view<double const, 1> enforced,
                                    n_array_view<double const, 1> latent, n_array_view<double const, 1> rounding = {});

// The latent values at theta and their rounding, then the pick.
void try_compute_pick_new_latent_constraint(long& index, double& value, glmsj::aloocv_objective const& objective,
                                            n_array_view<double const, 1> theta,
                                            optj::evaluation_state const* state,
                                            n_array_view<double const, 1> enforced,
                                            glmc::constraint_bookkeeper const& bookkeeper);

} // namespace telka::glmso
