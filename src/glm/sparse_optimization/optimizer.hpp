#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "base/function/function_ref.hpp"
#include "glm/sparse_objective/constraint_bookkeeper.hpp"
#include "glm/sparse_optimization/region_optimizer.hpp"
#include "n_array/type/n_array.hpp"

// The hyperparameters of a sparse GLM by a walk over sign regions: from the
// region where only the unregularized weights are on, every border active at
// the current region's optimum leads to an adjacent region (one weight
// flipped); the walk optimizes the adjacent regions not seen before, moves
// to the best of them and keeps the best region found overall.
namespace telka::glmso {

using optimizer_options = region_optimizer_options;

// Filled for the caller, in the caller's storage.
struct optimizer_result {
  n_array_view<double, 1> hyperparameter_vector;  // k
  std::unique_ptr<optj::evaluation_state>* evaluation_state = nullptr;  // the best region's state
  n_array<long, 1>* on_weights = nullptr;  // the best region's on weight numbers
  double value = 0.0;
  n_array_view<double, 1> gradient;
  n_array_view<double, 2, linb::symmetric_structure> hessian;
};

// The sign patterns already optimized: pairs (signs of the on part, on
// weight numbers) in a flat hash set over a monotonic buffer, so that a test
// costs one hash and nothing is freed before the walk ends.
class search_space_tracker {
public:
  search_space_tracker() = default;
  search_space_tracker(search_space_tracker const&) = delete;
  search_space_tracker& operator=(search_space_tracker const&) = delete;
  // Records the pattern; false when it was already there.
  bool mark(n_array_view<long const, 1> on_weights, n_array_view<signed char const, 1> signs);

private:
  using key = std::pair<std::pmr::vector<signed char>, std::pmr::vector<long>>;
  std::pmr::monotonic_buffer_resource resource_{1024, std::pmr::get_default_resource()};
  absl::flat_hash_set<key, absl::Hash<key>, std::equal_to<key>, std::pmr::polymorphic_allocator<key>> keys_{
      0, absl::Hash<key>(), std::equal_to<key>(), std::pmr::polymorphic_allocator<key>(&resource_)};
};

// The walk's current region.
struct optimizer_state {
  n_array_view<double, 1> hyperparameter_vector;
  n_array<double, 1> warm_start_vector;
  glmc::constraint_bookkeeper* bookkeeper = nullptr;
  // The constraints active at the region's optimum: room for k, its length
  // the count.
  n_array_view<std::int64_t, 1> active_constraints;
  search_space_tracker* tracker = nullptr;
};

// A snapshot of the current region at the start of a pass.
struct border_descriptor {
  n_array_view<double const, 1> hyperparameter_vector;
  n_array_view<double const, 1> warm_start_vector;
  glmc::constraint_bookkeeper const* bookkeeper = nullptr;
  n_array_view<std::int64_t const, 1> active_constraints;
};

class optimizer {
public:
  explicit optimizer(optimizer_options const& options) noexcept : options_(&options) {}
  explicit optimizer(optimizer_options&&) = delete; // the options must outlive it
  void minimize(optimizer_result& result, objective_descriptor const& descriptor) const;

private:
  optimizer_options const* options_;
};

// Turns the unregularized weights on, without sign.
void setup_initial_constraint_bookkeeper(glmc::constraint_bookkeeper& bookkeeper,
                                         mdlsr::pseudo_regularizer const& regularizer);
// Optimizes the first region into the state and the result; writes its trace.
void compute_initial_state(optimizer_result& result, optimizer_state& state, region_optimizer const& regions,
                           objective_descriptor const& descriptor);
// One pass over the current region's borders; true when a new region was
// optimized (and became the current one).
bool iterate_optimizer_state(optimizer_result& result, optimizer_state& state, region_optimizer const& regions,
                             objective_descriptor const& descriptor);
// Optimizes every neighbour across the border's active constraints that the
// tracker has not seen, handing each optimized one to the callback.
void optimize_walk_adjacent_regions(basf::function_ref<void(region_optimizer_result&)> callback,
                                    search_space_tracker& tracker, region_optimizer const& regions,
                                    objective_descriptor const& descriptor, border_descriptor const& border);
// Flips the weight behind bookkeeper constraint c and builds the
// neighbour's warm start from w (a weight turned on starts at 0).
void flip_active_constraint(glmc::constraint_bookkeeper& bookkeeper, n_array<double, 1>& out,
                            n_array_view<double const, 1> w, long c);
// Keeps the region when its value is strictly below the result's.
void check_set_optimizer_result(optimizer_result& result, region_optimizer_result& region);

} // namespace telka::glmso
