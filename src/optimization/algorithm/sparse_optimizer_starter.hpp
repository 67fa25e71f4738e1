#pragma once

#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/active_variable_tracker.hpp"
#include "optimization/algorithm/sparse_objective.hpp"

namespace telka::opta {

// Where a sparse optimization stands between two active sets: the active
// set, the values of its variables (entry j for index_vector[j]) and the
// gradient with respect to the inactive variables (entry j for
// index_vector[num_active + j]).
struct sparse_optimizer_starter {
  optsp::active_variable_tracker tracker;
  n_array<double, 1> x;
  n_array<double, 1> inactive_gradient;

  sparse_optimizer_starter(optsp::active_variable_tracker&& tracker, n_array<double, 1>&& x,
                           n_array<double, 1>&& inactive_gradient)
      : tracker(std::move(tracker)), x(std::move(x)), inactive_gradient(std::move(inactive_gradient)) {}

  // The next active set and its start values. f (n entries) receives the
  // new flags: the current active variables, every inactive one whose
  // gradient magnitude is strictly above its threshold t[j], and none of the
  // blacklist, which wins over both. y receives the start values of the new
  // active variables in ascending order (kept values, 0 for newly activated
  // ones); its length becomes their count and its storage must hold them.
  void compute_start_parameters(n_array_view<double, 1>& y, n_array_view<bool, 1> f,
                                n_array_view<double const, 1> t, n_array_view<long const, 1> blacklist) const;
};

// The starter at the origin (no active variable). Fails when the objective
// or its gradient is undefined there.
sparse_optimizer_starter initiate_sparse_optimizer_starter(optj::sparse_objective& objective);

// The starter at the point (x, the tracker's active list); x holds
// num_active values. Fails when the objective or its gradient is undefined
// there.
void initiate_sparse_optimizer_starter(sparse_optimizer_starter& out, optj::sparse_objective const& objective,
                                       n_array<double, 1>&& x, optsp::active_variable_tracker&& tracker);

// compute_start_parameters with the objective's activation thresholds for
// the inactive variables and its blacklist.
void compute_sparse_optimizer_start_parameters(sparse_optimizer_starter const& starter,
                                               optj::sparse_objective& objective, n_array_view<double, 1>& y,
                                               n_array_view<bool, 1> f);

} // namespace telka::opta
