/*
 * Searches over regions, a region being a set of on weights with their signs, by minimizing inside
 * one region and then crossing the borders its minimum lies on. optimizer::minimize solves a first
 * region with compute_initial_state and then repeats iterate_optimizer_state, each pass solving
 * the neighbours not yet tried and moving to the best of them. The optimizer_state holds the
 * region the walk stands on, while the optimizer_result holds the best one found so far, and the
 * two can differ. The tracker shared by all passes keeps a recorded region from being solved
 * again.
 */
#include "glm/sparse_optimization/optimizer.hpp"

#include <algorithm>
#include <cfloat>
#include <iostream>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "glm/sparse_objective/aloocv_objective.hpp"
#include "n_array/expression/print.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmso {

// Returns true the first time a pattern is seen and false afterwards. The signs are part of the
// key, so the same on weights with one sign changed count as another region. Both vectors are
// copied into resource_, because the caller's bookkeeper lasts for one border only.
bool search_space_tracker::mark(n_array_view<long const, 1> on_weights, n_array_view<signed char const, 1> signs) {
  key pattern{std::pmr::vector<signed char>(signs.begin(), signs.end(), &resource_),
              std::pmr::vector<long>(on_weights.begin(), on_weights.end(), &resource_)};
  return keys_.insert(std::move(pattern)).second;
}

void setup_initial_constraint_bookkeeper(glmc::constraint_bookkeeper& bookkeeper,
                                         mdlsr::pseudo_regularizer const& regularizer) {
  // Downwards, so that the inactive positions of the weights still to be
  // visited stay those of their numbers.
  for (long j = bookkeeper.num_weights() - 1; j >= 0; --j) {
    // A negative index means that no hyperparameter governs whether the weight is on, so it starts
    // on, with sign 0. If weights 1 and 3 of four are such, flipping 3 first leaves 0, 1 and 2 at
    // positions 0, 1 and 2, so j is still the right position for weight 1.
    if (regularizer.get_activity_hyperparameter_index_of(j) < 0) bookkeeper.flip_inactive_off_to_on(j, 0);
  }
}

namespace {

void copy_on_weights(n_array<long, 1>& out, glmc::constraint_bookkeeper const& bookkeeper) {
  out.resize(bookkeeper.num_on());
  auto on = bookkeeper.on_constraint_vector();
  std::copy(on.begin(), on.end(), out.begin());
}

// Writes the lower triangle with its diagonal and leaves the rest of out as it was; out must
// already have the order of in.
void copy_lower(n_array_view<double, 2, linb::symmetric_structure> out,
                n_array_view<double const, 2, linb::symmetric_structure> in) {
  long k = in.rows();
  for (long j = 0; j < k; ++j)
    for (long i = j; i < k; ++i) out(i, j) = in(i, j);
}

// The best region's state outlives its region while the walk optimizes
// others: only what the fit answers with is kept of it. Retiring a state
// twice keeps the same.
void retire_best_state(optimizer_result& result) {
  if (*result.evaluation_state == nullptr) return;
  // The cast is unchecked: the state held by the result has to be an ALO-CV evaluation state.
  glmsj::retire_evaluation_state(static_cast<glmsj::aloocv_evaluation_state&>(**result.evaluation_state));
}

// The region becomes the walk's current one.
void set_current_region(optimizer_state& state, region_optimizer_result const& region) {
  // Values are copied, not views, because a neighbour's arrays end with its iteration in
  // optimize_walk_adjacent_regions.
  state.hyperparameter_vector.assign(region.hyperparameter_vector);
  state.warm_start_vector.resize(region.warm_start_vector.extent());
  std::copy(region.warm_start_vector.begin(), region.warm_start_vector.end(), state.warm_start_vector.begin());
  long count = region.active_constraints.extent();
  // The view is rebuilt from its data pointer because the storage keeps room for k entries: after
  // a region with one active constraint the extent can grow again to k.
  state.active_constraints = {state.active_constraints.data(), count};
  std::copy(region.active_constraints.begin(), region.active_constraints.end(), state.active_constraints.begin());
  auto& to = *state.bookkeeper;
  auto const& from = *region.bookkeeper;
  // The vectors and the three counts describe one partition of the weights and have to be copied
  // together.
  std::copy(from.index_vector.begin(), from.index_vector.end(), to.index_vector.begin());
  std::copy(from.sign_vector.begin(), from.sign_vector.end(), to.sign_vector.begin());
  to.on_count = from.on_count;
  to.signed_on_count = from.signed_on_count;
  to.active_off_count = from.active_off_count;
}

} // namespace

void compute_initial_state(optimizer_result& result, optimizer_state& state, region_optimizer const& regions,
                           objective_descriptor const& descriptor) {
  auto& bookkeeper = *state.bookkeeper;
  setup_initial_constraint_bookkeeper(bookkeeper, *descriptor.regularizer);
  state.warm_start_vector.resize(bookkeeper.num_on());
  state.warm_start_vector.view() = 0.0;
  long k = state.hyperparameter_vector.extent();
  // The region is built on views of the state and the result, so the minimization writes the
  // point, the gradient and the Hessian in place. The warm start is sized before its view is
  // taken, as a later resize could leave the view dangling.
  region_optimizer_result region{state.warm_start_vector.view(),
                                 state.hyperparameter_vector,
                                 result.evaluation_state,
                                 0.0,
                                 result.gradient,
                                 result.hessian,
                                 {state.active_constraints.data(), k},
                                 &bookkeeper};
  regions.minimize(region, descriptor);
  retire_best_state(result);
  // The region has its own view of the shared storage, whose extent the minimization can shorten
  // to the constraints that are active; the state needs that extent to know its borders.
  state.active_constraints = region.active_constraints;
  result.hyperparameter_vector.assign(state.hyperparameter_vector);
  copy_on_weights(*result.on_weights, bookkeeper);
  // This value is the one later regions must beat in check_set_optimizer_result.
  result.value = region.value;

  auto& out = std::cout;
  out << "w0 = " << state.warm_start_vector << '\n';
  out << "region: hp = " << state.hyperparameter_vector << '\n';
  out << "region: val = " << region.value << '\n';
  out << "g = " << result.gradient << '\n';
  out << "H = " << result.hessian << '\n';
  out << "acv = " << state.active_constraints << '\n';
}

// Carries the on weights w across a border into out, p being the position where a weight leaves or
// enters. With w = (1, 2, 3) and p = 1, turning off gives (1, 3) and turning on gives (1, 0, 2,
// 3). The new weight starts at 0, its value on the border, so the warm start describes the same
// point on both sides. The bookkeeper is flipped first because out takes its size from the new
// count.
void flip_active_constraint(glmc::constraint_bookkeeper& bookkeeper, n_array<double, 1>& out,
                            n_array_view<double const, 1> w, long c) {
  long p = 0;
  bool turned_on = false;
  bookkeeper.flip_active_constraint(p, turned_on, c);
  out.resize(bookkeeper.num_on());
  std::copy(w.begin(), w.begin() + p, out.begin());
  if (!turned_on) {
    std::cout << "removing constraint " << p << '\n';
    std::cout << "w0 = " << w << '\n';
    std::copy(w.begin() + p + 1, w.end(), out.begin() + p);
    std::cout << "w0' = " << out << '\n';
  } else {
    out(p) = 0.0;
    std::copy(w.begin() + p, w.end(), out.begin() + p + 1);
  }
}

void check_set_optimizer_result(optimizer_result& result, region_optimizer_result& region) {
  // On a tie the earlier region stays, and a NaN value never replaces the result. Past this test
  // the evaluation state is moved out of the region, so the caller can no longer read it there.
  if (!(region.value < result.value)) return;
  result.hyperparameter_vector.assign(region.hyperparameter_vector);
  *result.evaluation_state = std::move(*region.evaluation_state);
  copy_on_weights(*result.on_weights, *region.bookkeeper);
  result.value = region.value;
  result.gradient.assign(region.gradient);
  copy_lower(result.hessian, region.hessian);
}

void optimize_walk_adjacent_regions(basf::function_ref<void(region_optimizer_result&)> callback,
                                    search_space_tracker& tracker, region_optimizer const& regions,
                                    objective_descriptor const& descriptor, border_descriptor const& border) {
  long r = descriptor.regularizer->num_constraints();
  long k = border.hyperparameter_vector.extent();
  for (std::int64_t b : border.active_constraints) {
    // The regularizer's own constraints are not borders between regions.
    if (b < r) continue;
    bassy::check_interruption();
    // Each neighbour gets its own copies of the border's point and bookkeeper, so one flip and
    // solve does not disturb the next.
    auto scope = make_scoped_allocator();
    n_array<double, 1> theta(border.hyperparameter_vector, &scope);
    glmc::constraint_bookkeeper bookkeeper(*border.bookkeeper, &scope);
    n_array<double, 1> warm_start(&scope);
    // Constraint numbers start with the regularizer's r own ones: with r = 2, constraint 5 is the
    // bookkeeper's active constraint 3.
    flip_active_constraint(bookkeeper, warm_start, border.warm_start_vector, b - r);
    std::cout << "w0_p = " << warm_start << '\n';
    // Marked before the solve, so a region whose minimization fails is not tried again from
    // another border.
    if (!tracker.mark(bookkeeper.on_constraint_vector(), bookkeeper.on_constraint_sign_vector())) continue;

    std::unique_ptr<optj::evaluation_state> state;
    auto gradient = allocate_scoped_array<double, 1>(scope, {k});
    auto hessian = allocate_scoped_array<double, 2>(scope, {k, k}).as<linb::symmetric_structure>();
    auto active = allocate_scoped_array<std::int64_t, 1>(scope, {k});
    region_optimizer_result region{warm_start.view(), theta.view(), &state, 0.0, gradient, hessian, active,
                                   &bookkeeper};
    // The region's views end with this iteration; the callback has to copy or move what it keeps.
    if (regions.minimize(region, descriptor)) callback(region);
  }
}

bool iterate_optimizer_state(optimizer_result& result, optimizer_state& state, region_optimizer const& regions,
                             objective_descriptor const& descriptor) {
  if (state.active_constraints.extent() == 0) return false;
  // Starts afresh in each pass, so the comparison is among neighbours only. From a region of value
  // 5 with neighbours of 7 and 6, the walk moves to 7 and then 6, while the result keeps 5.
  double best = DBL_MAX;
  bool improved = false;
  auto scope = make_scoped_allocator();
  // The border is a copy because visit overwrites the state while the loop over the borders is
  // still running; without it, later flips would start from a neighbour instead of the region the
  // pass began with.
  n_array<double, 1> theta(state.hyperparameter_vector, &scope);
  n_array<double, 1> warm_start(state.warm_start_vector.view(), &scope);
  glmc::constraint_bookkeeper bookkeeper(*state.bookkeeper, &scope);
  n_array<std::int64_t, 1> active(state.active_constraints, &scope);
  border_descriptor border{theta.cview(), warm_start.cview(), &bookkeeper, active.cview()};
  auto visit = [&](region_optimizer_result& region) {
    // The pass moves to its best neighbour, even one worse than the current
    // region; the overall best is kept in the result alone.
    if (!(region.value < best)) return;
    improved = true;
    best = region.value;
    check_set_optimizer_result(result, region);
    retire_best_state(result);
    set_current_region(state, region);
  };
  optimize_walk_adjacent_regions(visit, *state.tracker, regions, descriptor, border);
  // False when no new neighbour was solved with a value below DBL_MAX, which ends the walk.
  return improved;
}

void optimizer::minimize(optimizer_result& result, objective_descriptor const& descriptor) const {
  long k = descriptor.regularizer->num_hyperparameters();
  long n = descriptor.regularizer->domain_extent();
  auto scope = make_scoped_allocator();
  region_optimizer regions(*options_);
  glmc::constraint_bookkeeper bookkeeper(n, &scope);
  optimizer_state state;
  state.hyperparameter_vector = allocate_scoped_array<double, 1>(scope, {k});
  state.hyperparameter_vector = 0.0;
  state.active_constraints = allocate_scoped_array<std::int64_t, 1>(scope, {k});
  state.bookkeeper = &bookkeeper;
  compute_initial_state(result, state, regions, descriptor);
  // Created after the first region, which is therefore not recorded.
  search_space_tracker tracker;
  // The first region can be solved once more when a neighbour flips back to it. The walk still
  // ends: a pass that returns true has marked at least one new pattern, and there are finitely
  // many sets of on weights and signs.
  state.tracker = &tracker;
  while (iterate_optimizer_state(result, state, regions, descriptor)) bassy::check_interruption();
}

} // namespace telka::glmso
