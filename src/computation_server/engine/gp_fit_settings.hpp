#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array_view.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"

// What the MAP and the Bayesian Gaussian-process fits share of their set-up.
namespace telka::csven {

// The settings of the search for the maximum of the marginal posterior.
opttr::optimizer_options make_gp_optimizer_options();

// The start point of the search in the scope's memory: the first two entries
// of hyperparameter_vector when it has any (validation has refused a single
// one), else the defaults.
n_array_view<double, 1> make_gp_start_point(scoped_allocator& scope, n_array_view<double const, 1> hyperparameter_vector,
                                            double default0, double default1);

} // namespace telka::csven
