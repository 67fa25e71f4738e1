#pragma once

#include "n_array/type/n_array_view.hpp"

namespace telka::opttr {

// The first radius of a trust-region search, from the unscaled start point,
// gradient and Hessian: max(0.001, |x| / 4) away from the origin; at the
// origin max(0.001, sqrt(sum of g_i^2 / abs(H_ii))) over the i with
// abs(H_ii) > 2^-52.
double compute_initial_trust_region_radius(n_array_view<double const, 1> x, n_array_view<double const, 1> gradient,
                                           n_array_view<double const, 2, linb::symmetric_structure> hessian);
// The same from the Hessian's diagonal H_ii alone.
double compute_initial_trust_region_radius(n_array_view<double const, 1> x, n_array_view<double const, 1> gradient,
                                           n_array_subview<double const, 1> hessian_diagonal);

} // namespace telka::opttr
