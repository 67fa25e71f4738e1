#pragma once

#include "trust_region/optimization/trust_region_optimizer.hpp"

namespace telka::opttr {

// The trust-region minimization of an objective that prefers its Hessians
// as structure (optj::objective::prefers_structured_hessian): the same
// iteration, tests and outcomes as the dense one, with every use of the
// Hessian answered by the structure, so that no n x n array is formed. The
// rescale vector, the degenerate test, the initial radius and the scaled
// gradient norm read its diagonal; the step search solves through its
// shifted system (safeguard from its norm bound, predicted change from its
// product); the positive-semidefiniteness test is the structure's own. The
// result's dense Hessian stays empty and the structure takes its place.
// Observers are told of points with an empty Hessian.
bool minimize_structured(optimizer_options const& options, opttob::optimizer_observer const* observer,
                         optj::objective& objective, optj::point_view x0, optimizer_result& result);

} // namespace telka::opttr
