#include <cmath>

#include "n_array/type/scoped_array.hpp"
#include "optimization/algorithm/sparse_optimizer_starter.hpp"
#include "optimization/algorithm/splice_active_vector.hpp"

namespace telka::opta {

namespace {
constexpr char const* undefined_message = "objective must be defined at origin";
} // namespace

// The origin is where every sparse optimization starts; an objective that
// cannot be evaluated there cannot be optimized this way at all, so both
// failures end the computation rather than report a result.
sparse_optimizer_starter initiate_sparse_optimizer_starter(optj::sparse_objective& objective) {
  long n = objective.num_variables();
  optsp::active_variable_tracker tracker(n_array<bool, 1>(shape<1>{n}, false));
  auto state = objective.make_evaluation_state();

  n_array_view<double const, 1> no_values;
  n_array_view<long const, 1> no_indices;
  n_array_view<double, 1> no_gradient;
  n_array<double, 1> inactive_gradient(n);
  // With nothing active the inactive list is every variable, 0..n-1.
  auto inactive = tracker.inactive_index_vector();
  if (!objective.compute_evaluation_state(no_values, no_indices, state.get())) {
    TELKA_PANIC(undefined_message);
  }
  // The gradient at the origin decides which variables are activated first.
  bool defined = objective.compute_split_gradient(no_values, no_indices, state.get(), inactive, no_gradient,
                                                  inactive_gradient);
  if (!defined) {
    TELKA_PANIC(undefined_message);
  }
  return sparse_optimizer_starter(std::move(tracker), n_array<double, 1>(), std::move(inactive_gradient));
}

void initiate_sparse_optimizer_starter(sparse_optimizer_starter& out, optj::sparse_objective const& objective,
                                       n_array<double, 1>&& x, optsp::active_variable_tracker&& tracker) {
  long k = tracker.num_active;
  long n = tracker.index_vector.extent();
  auto state = objective.make_evaluation_state();
  auto active = tracker.active_index_vector();
  auto inactive = tracker.inactive_index_vector();
  n_array_view<double const, 1> values = x.view();

  auto scope = make_scoped_allocator();
  if (!objective.compute_evaluation_state(values, active, state.get())) {
    TELKA_PANIC(undefined_message);
  }
  // Only the inactive part of the gradient is kept; the active part is
  // scratch that the split gradient writes.
  auto active_gradient = allocate_scoped_array<double, 1>(scope, shape<1>{k});
  n_array<double, 1> inactive_gradient(n - k);
  bool defined = objective.compute_split_gradient(values, active, state.get(), inactive, active_gradient,
                                                  inactive_gradient);
  // The same text as at the origin: in both cases the objective is
  // undefined where the sparse optimization must begin.
  if (!defined) {
    TELKA_PANIC(undefined_message);
  }
  out = sparse_optimizer_starter(std::move(tracker), std::move(x), std::move(inactive_gradient));
}

void compute_sparse_optimizer_start_parameters(sparse_optimizer_starter const& starter,
                                               optj::sparse_objective& objective, n_array_view<double, 1>& y,
                                               n_array_view<bool, 1> f) {
  auto scope = make_scoped_allocator();
  auto inactive = starter.tracker.inactive_index_vector();
  auto thresholds = allocate_scoped_array<double, 1>(scope, inactive.extents());
  objective.compute_activation_thresholds(inactive, thresholds);
  starter.compute_start_parameters(y, f, thresholds, objective.variable_blacklist());
}

void sparse_optimizer_starter::compute_start_parameters(n_array_view<double, 1>& y, n_array_view<bool, 1> f,
                                                        n_array_view<double const, 1> t,
                                                        n_array_view<long const, 1> blacklist) const {
  auto active = tracker.active_index_vector();
  auto inactive = tracker.inactive_index_vector();
  for (long i : active) f(i) = true;
  // Strictly above the threshold; a NaN on either side compares false.
  for (long j = 0; j < inactive.extent(); ++j) f(inactive(j)) = std::abs(inactive_gradient(j)) > t(j);
  // Last, so that a blacklisted variable that was active is dropped too.
  for (long b : blacklist) f(b) = false;
  splice_active_vector(tracker.activity_vector, f, [](long) { return 0.0; }, x, y);
}

} // namespace telka::opta
