#include "glm/sparse_optimization/region_optimizer.hpp"

#include <algorithm>
#include <cmath>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "glm/sparse_objective/aloocv_objective.hpp"
#include "glm/sparse_objective/common_shift.hpp"
#include "glm/sparse_optimization/latent_off_constraint_computation.hpp"
#include "glm/sparse_optimization/region_optimizer_restarter.hpp"
#include "glm/sparse_optimization/region_starter.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmso {

namespace {

// The region's constraint values, gradients and Hessians (k x m and
// k x k x m). They live on the default memory resource, so that a restart,
// thrown from inside the constrained optimizer's scratch scope, never
// rebuilds them in memory that its unwinding releases.
struct constraint_arrays {
  n_array<double, 1> values;
  n_array<double, 2> gradients;
  n_array<double, 3> hessians;

  void resize(long k, long m) {
    values.resize(m);
    gradients.resize(k, m);
    hessians.resize(shape<3>{k, k, m});
  }
};

// The bookkeeper constraint (the regularizer's own ones left out) whose
// value is nearest to 0, the first on ties, counted over the whole vector.
std::int64_t nearest_bookkeeper_constraint(n_array_view<double const, 1> values, long regularizer_constraints) {
  std::int64_t best = regularizer_constraints;
  for (long j = regularizer_constraints + 1; j < values.extent(); ++j) {
    if (std::fabs(values(j)) < std::fabs(values(best))) best = j;
  }
  return best;
}

// A region with no signed on weight has no constraint of its own: its
// optimum is theta = 0 (the only weights on are unregularized), unless a
// latent weight wants to turn on there. Then its two off constraints are
// enforced and theta[0] is set to the smallest penalty at which it stays
// off (theta[0] is the activity hyperparameter of every regularized
// weight); that border is the region's one active constraint.
//
// Every evaluation here is of a point the region must have: a failure ends
// the request, as in the rest of the region optimization (the walk cannot
// go on without its first region).
bool minimize_all_off_region(region_optimizer_result& result, glmsj::aloocv_objective& objective) {
  auto& bookkeeper = *result.bookkeeper;
  auto& regularizer = objective.regularizer;
  auto theta = result.hyperparameter_vector;
  auto* state = result.evaluation_state->get();
  theta = 0.0;

  // Every off weight is latent: nothing is enforced yet, so the threshold
  // is 0 and any weight that wants to turn on at all is picked. With only
  // unregularized weights on, the inner fit does not depend on theta: the
  // loss gradients of the off weights are those of the fit at theta = 0,
  // and each latent value is -|g_j| there.

  if (!objective.compute_evaluation_state(theta, state)) {
    TELKA_PANIC("evaluation failed");
  }
  long index = -1;
  double latent = 0.0;
  try_compute_pick_new_latent_constraint(index, latent, objective, theta, state, {}, bookkeeper);

  // No weight wants to turn on: the region has no border.
  if (index < 0) {
    bool evaluated =
        objective.compute_value_gradient_hessian(theta, state, result.value, result.gradient, result.hessian);
    if (!evaluated) {
      TELKA_PANIC("evaluation failed");
    }
    result.active_constraints = {result.active_constraints.data(), 0};
    return true;
  }

  // The picked weight's constraint is exactly active at lambda = |g|: the
  // smallest penalty at which it stays off. Moving theta[0] does not move
  // the inner fit, so the latent values keep their order.
  bookkeeper.activate_off_constraint(index);
  theta(0) = regularizer.compute_annihilating_inverse_value(-latent);
  if (!objective.compute_evaluation_state(theta, state)) {
    TELKA_PANIC("evaluation failed");
  }
  bool evaluated =
      objective.compute_value_gradient_hessian(theta, state, result.value, result.gradient, result.hessian);
  if (!evaluated) {
    TELKA_PANIC("evaluation failed");
  }
  objective.rebase(theta, state);
  // The border: of the two new constraints, the one at 0 (the other is
  // 2 |g| away).
  auto scope = make_scoped_allocator();
  auto values = allocate_scoped_array<double, 1>(scope, {objective.num_constraints()});
  if (!objective.compute_constraint_value(values, state, theta)) {
    TELKA_PANIC("evaluation failed");
  }
  result.active_constraints = {result.active_constraints.data(), 1};
  result.active_constraints(0) = nearest_bookkeeper_constraint(values, regularizer.num_constraints());
  return true;
}

// The restart point of a restart into the optimizer's record: theta, the
// state, the evaluation and the grown constraint arrays.
void apply_restart(region_optimizer_restart& restart, region_optimizer_result& result, constraint_arrays& arrays,
                   ctro::optimizer_result& record) {
  long k = result.hyperparameter_vector.extent();
  long m = restart.evaluation.constraint_values.extent();
  result.hyperparameter_vector.assign(restart.hyperparameter_vector);
  *result.evaluation_state = std::move(restart.evaluation_state);
  result.value = restart.evaluation.value;
  result.gradient.assign(restart.evaluation.gradient);
  for (long j = 0; j < k; ++j)
    for (long i = j; i < k; ++i) result.hessian(i, j) = restart.evaluation.hessian(i, j);
  arrays.resize(k, m);
  arrays.values.view().assign(restart.evaluation.constraint_values);
  arrays.gradients.view().assign(restart.evaluation.constraint_gradients);
  arrays.hessians.view().assign(restart.evaluation.constraint_hessians);
  record.value = result.value;
  record.constraint_values = arrays.values.view();
  record.constraint_gradients = arrays.gradients.view();
  record.constraint_hessians = arrays.hessians.view();
}

// The constrained optimizer's record over the region result (theta, the
// state's owner, value, gradient and Hessian) and the constraint arrays,
// updated in place at every accepted step; a restart replaces that point by
// its own.
ctro::optimizer_result lay_out_optimizer_record(region_optimizer_result& result, constraint_arrays& arrays) {
  ctro::optimizer_result record;
  record.x = result.hyperparameter_vector;
  record.evaluation_state = result.evaluation_state;
  record.constraint_values = arrays.values.view();
  record.constraint_gradients = arrays.gradients.view();
  record.constraint_hessians = arrays.hessians.view();
  record.value = result.value;
  record.gradient = result.gradient;
  record.hessian = result.hessian;
  return record;
}

void enforce_latent_constraints_at_start(region_optimizer_result& result, constraint_arrays& arrays,
                                         ctro::optimizer_result& record, glmsj::aloocv_objective& objective);

} // namespace

// The region's ALO-CV objective lives in this call's scratch scope; the
// evaluation state goes to the result, which outlives the call.
bool region_optimizer::minimize(region_optimizer_result& result, objective_descriptor const& descriptor) const {
  auto scope = make_scoped_allocator();
  auto& bookkeeper = *result.bookkeeper;
  trno::optimizer inner(options_->weight_optimizer);
  long widest_copy = bookkeeper.on_constraint_vector().extent();
  if (descriptor.widest_copy != nullptr) {
    *descriptor.widest_copy = std::max(*descriptor.widest_copy, widest_copy);
    widest_copy = *descriptor.widest_copy;
  }
  glmsj::aloocv_objective objective(result.warm_start_vector, inner, *descriptor.loss_link, *descriptor.regularizer,
                                    bookkeeper, descriptor.feature_matrix, descriptor.target_vector, &scope,
                                    descriptor.region_memory, widest_copy);
  *result.evaluation_state = objective.make_evaluation_state();

  // Every region starts with no enforced off constraint.
  bookkeeper.deactivate_off_constraints();
  if (bookkeeper.num_signed_on() == 0) return minimize_all_off_region(result, objective);
  // A pattern that its loss's flat directions leave without an interior
  // (equal columns at opposite signs; every class row of a feature at one
  // sign) offers no optimum: the walk passes over it.
  if (glmsj::has_sloped_flat_direction(objective.region_block.rows.cview(), bookkeeper.on_constraint_sign_vector(),
                                       objective.active_class_index_vector.cview(),
                                       objective.active_class_vector.extent(), *descriptor.loss_link)) {
    return false;
  }

  // The start: theta moved until the loss is usable there; the state, value,
  // gradient and Hessian are those of the start, and the warm start is its
  // inner solution.
  auto* state = result.evaluation_state->get();
  region_starter starter(options_->region_starter);
  n_array<double, 1> given(result.hyperparameter_vector, &scope);
  starter.start_region(result.value, result.gradient, result.hessian, state, objective, result.hyperparameter_vector);

  // The restarter watches every trial point of the constrained optimizer.
  long k = result.hyperparameter_vector.extent();
  region_optimizer_restarter restarter(bookkeeper);
  ctro::optimizer optimizer(options_->hyperparameter_optimizer, &restarter);
  auto multipliers = allocate_scoped_array<double, 1>(scope, {k});
  constraint_arrays arrays;
  arrays.resize(k, objective.num_constraints());

  // The constraints at the start; the optimizer takes the start's whole
  // evaluation from here on, without evaluating it again.
  auto record = lay_out_optimizer_record(result, arrays);
  if (!objective.compute_constraint_value_gradient_hessian(arrays.values, arrays.gradients, arrays.hessians, state,
                                                           result.hyperparameter_vector)) {
    TELKA_PANIC("evaluation failed");
  }
  // A start that the starter moved may lie where a latent weight already
  // wants to turn on: such weights are enforced before the optimization
  // begins, as a restart would enforce them at a trial point.
  if (!std::equal(given.begin(), given.end(), result.hyperparameter_vector.begin())) {
    enforce_latent_constraints_at_start(result, arrays, record, objective);
  }

  auto attempt = [&] {
    bassy::check_interruption();
    long capacity = std::min(k, arrays.values.extent());
    record.multipliers = {multipliers.data(), capacity};
    record.active = {result.active_constraints.data(), capacity};
    optimizer.minimize_after_evaluation0(record, objective);
  };
  auto apply = [&](region_optimizer_restart& restart) { apply_restart(restart, result, arrays, record); };
  run_with_restarts(bookkeeper.num_weights(), attempt, apply);
  // The region offers no optimum from its start when the constrained
  // search gave up where its constraints cannot be met, or where the ALO-CV
  // loss is undefined wherever it could still step (the ridge hyperparameter
  // near 0 with two equal features on, where the inner fit does not
  // determine their split), or at a saddle that it could not leave by a
  // step of its smallest radius (theta within a few of those radii of 0 with
  // about as many weights on as samples: the ALO-CV loss curves by 1e14
  // there and changes on the scale of theta itself, so that the constraint
  // models fail at every radius the search may try, and the merit's penalty,
  // raised above the multiplier of an off constraint whose gradient is 1e-3,
  // turns a sign constraint's violation of 1e-6 into a loss of the step):
  // the walk passes over it.
  if (record.verdict == ctro::finish::infeasible || record.verdict == ctro::finish::undefined_around ||
      record.verdict == ctro::finish::saddle)
    return false;
  result.value = record.value;
  result.active_constraints = {result.active_constraints.data(), record.active.extent()};
  return true;
}

void run_with_restarts(long limit, basf::function_ref<void()> attempt,
                       basf::function_ref<void(region_optimizer_restart&)> apply) {
  for (long restarts = 0;; ++restarts) {
    try {
      attempt();
      return;
    } catch (region_optimizer_restart& restart) {
      if (restarts >= limit) {
        TELKA_PANIC("unsuccessful termination");
      }
      apply(restart);
    }
  }
}

namespace {

// Enforces, one at a time, the latent weights that want to turn on at the
// current point; each one grows the constraints by two.
void enforce_latent_constraints_at_start(region_optimizer_result& result, constraint_arrays& arrays,
                                         ctro::optimizer_result& record, glmsj::aloocv_objective& objective) {
  // Each pass moves one inactive-off weight to the enforced ones, so there
  // are never more passes than weights.
  for (long pass = 0; pass < result.bookkeeper->num_weights(); ++pass) {
    bassy::check_interruption();
    optj::constrained_evaluation_viewable<basvw::const_view_kind> current(
        arrays.values.cview(), arrays.gradients.cview(), arrays.hessians.cview(), result.value, result.gradient,
        result.hessian);
    auto* state = result.evaluation_state->get();
    region_optimizer_restart restart;
    if (!try_make_restart(restart, *result.bookkeeper, objective, result.hyperparameter_vector, state,
                          arrays.values.cview(), result.hyperparameter_vector, *result.evaluation_state, current)) {
      return;
    }
    apply_restart(restart, result, arrays, record);
  }
  TELKA_PANIC("unsuccessful termination");
}

} // namespace

} // namespace telka::glmso
