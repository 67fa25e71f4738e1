#pragma once

#include "glm/algorithm/aloocv/aloocv_workspace.hpp"
#include "glm/sparse_objective/aloocv_objective.hpp"
#include "glm/sparse_objective/cost_objective.hpp"

// The leverages of one evaluation of a region's ALO-CV objective, from the
// region's spectrum where its inner Hessian allows, from T = C^{-1} X
// otherwise.
namespace telka::glmsj {

// The region's spectrum for the state's inner solution, formed on first
// use, with the state's spectral point set; null when the region or this
// point cannot use it: the inner Hessian must be c Z Z^T + rho P (every
// sample of the same positive loss curvature c, every penalized on weight
// of the same regularizer curvature rho, every free one of none).
glmalo::spectral_leverages const* spectral_leverages_at(region_spectrum& spectrum, cost_objective const& objective,
                                                        aloocv_evaluation_state& state);

// S into the state (sized for the active classes and n): from the state's
// spectrum when it has one (leaving no T: a derivative pass that cannot use
// the spectrum forms T's columns from X), otherwise with
// compute_active_leverages.
void compute_region_leverages(aloocv_evaluation_state& state, cost_objective const& objective,
                              glmalo::lower_factor_view inverse, bool sample_blocks);

} // namespace telka::glmsj
