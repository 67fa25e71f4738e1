#include "glm/sparse_optimization/region_optimizer_restarter.hpp"

#include <iostream>

#include "base/system/panic.hpp"
#include "glm/sparse_objective/constraint_computation.hpp"
#include "glm/sparse_optimization/latent_off_constraint_computation.hpp"
#include "n_array/expression/print.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmso {

region_optimizer_restarter::~region_optimizer_restarter() = default;

namespace {

using owner_viewable = optj::constrained_evaluation_viewable<basvw::owner_kind>;
using const_viewable = optj::constrained_evaluation_viewable<basvw::const_view_kind>;

// The current point of the event as a read-only evaluation.
const_viewable current_of(ctrob::trial_step_evaluation_event const& event) {
  return const_viewable(event.constraint_values, event.constraint_gradients, event.constraint_hessians, event.value,
                        event.gradient, event.hessian);
}

} // namespace

// The observer's test at a trial point, and the region optimizer's at a
// start the region starter moved. The weight picked is the one whose latent
// value is lowest below every enforced constraint value; enforcing it adds
// its lower and upper constraints, which the restart point carries
// evaluated at the current point (the constraint count grows by exactly
// two).
bool try_make_restart(region_optimizer_restart& out, glmc::constraint_bookkeeper& bookkeeper,
                      glmsj::aloocv_objective const& objective, n_array_view<double const, 1> pick_theta,
                      optj::evaluation_state const* pick_state, n_array_view<double const, 1> enforced,
                      n_array_view<double const, 1> theta, std::unique_ptr<optj::evaluation_state>& state,
                      const_viewable const& current) {
  long index = -1;
  double value = 0.0;
  try_compute_pick_new_latent_constraint(index, value, objective, pick_theta, pick_state, enforced, bookkeeper);
  if (index < 0) return false;
  std::cout << "restarting: " << index << '\t' << value << '\n';
  // The restart's arrays come from the default memory resource: the throw
  // releases the optimizer's scratch scopes before the region optimizer
  // catches it. The current state goes with the restart.
  out.hyperparameter_vector = n_array<double, 1>(theta, std::pmr::get_default_resource());
  out.evaluation_state = std::move(state);
  bool added = add_and_reevaluate_new_constraint(out.evaluation, bookkeeper, objective, theta,
                                                 out.evaluation_state.get(), current, index);
  if (!added) {
    TELKA_PANIC("failed to add new constraint");
  }
  return true;
}

// Called for every trial point that evaluated. The restart leaves from the
// current point, never from the trial point: a trial point where a latent
// weight wants to turn on lies outside the region the optimization assumed.
void region_optimizer_restarter::on_trial_step_evaluation(optj::constrained_objective& objective,
                                                          ctrob::trial_step_evaluation_event const& event) const {
  auto const& alo = static_cast<glmsj::aloocv_objective const&>(objective);
  region_optimizer_restart restart;
  if (try_make_restart(restart, *bookkeeper_, alo, event.trial_x, event.trial_evaluation_state,
                       event.trial_constraint_values, event.x, *event.evaluation_state, current_of(event))) {
    throw restart;
  }
}

bool add_and_reevaluate_new_constraint(owner_viewable& out, glmc::constraint_bookkeeper& bookkeeper,
                                       glmsj::aloocv_objective const& objective,
                                       n_array_view<double const, 1> theta, optj::evaluation_state const* state,
                                       const_viewable const& current, long k_latent) {
  long k = theta.extent();
  long r = objective.regularizer.num_constraints();
  long m = objective.num_constraints();
  long weight = bookkeeper.inactive_off_constraint_vector()(k_latent);
  long position = bookkeeper.activate_off_constraint(k_latent);
  long signed_on = bookkeeper.num_signed_on();
  long off_count = bookkeeper.num_active_off();
  long t = position - bookkeeper.num_on();
  long lower = r + signed_on + t;
  long upper = r + signed_on + off_count + t;

  // The evaluation as it was, the old constraints around the two new rows.
  out.value = current.value;
  out.gradient = current.gradient;
  out.hessian.resize(shape<2>{k, k});
  for (long j = 0; j < k; ++j)
    for (long i = j; i < k; ++i) out.hessian(i, j) = current.hessian(i, j);
  out.constraint_values.resize(m + 2);
  out.constraint_gradients.resize(k, m + 2);
  out.constraint_hessians.resize(shape<3>{k, k, m + 2});
  for (long j = 0, to = 0; j < m; ++j, ++to) {
    if (to == lower) ++to;
    if (to == upper) ++to;
    out.constraint_values(to) = current.constraint_values(j);
    out.constraint_gradients.column(to).assign(current.constraint_gradients.column(j));
    out.constraint_hessians.view().slice(to).assign(current.constraint_hessians.slice(j));
  }

  // The new weight's two constraints at theta.
  auto const& alo = static_cast<glmsj::aloocv_evaluation_state const&>(*state);
  auto const& inner = static_cast<glmsj::cost_evaluation_state const&>(*alo.inner_state);
  auto scope = make_scoped_allocator();
  n_array_view<long const, 1> weights(&weight, 1);
  auto rs = allocate_scoped_array<long, 1>(scope, {1});
  auto fs = allocate_scoped_array<long, 1>(scope, {1});
  auto cs = allocate_scoped_array<long, 1>(scope, {1});
  glmc::compute_variable_associations(rs, fs, cs, weights, objective.feature_matrix.rows(), objective.regularizer);
  glmc::off_value_workspace values{objective.feature_matrix,    objective.target_vector, theta,
                                   inner.predictor_matrix.cview(), inner.link_workspace.get(), rs,
                                   fs,                          cs};
  auto new_lower = out.constraint_values.view().segment(lower, 1);
  auto new_upper = out.constraint_values.view().segment(upper, 1);
  if (!glmc::compute_off_value_vector(new_lower, new_upper, values, objective.loss_link, objective.regularizer)) {
    return false;
  }
  std::cout << "reevaluation minus: " << new_lower << '\n';
  std::cout << "reevaluation plus: " << new_upper << '\n';

  glmc::off_gradient_hessian_workspace derivatives{objective.feature_matrix,
                                                   objective.target_vector,
                                                   theta,
                                                   inner.predictor_matrix.cview(),
                                                   inner.link_workspace.get(),
                                                   rs,
                                                   fs,
                                                   cs,
                                                   alo.predictor_gradient_array.cview(),
                                                   alo.predictor_hessian_array.cview()};
  return glmc::compute_off_gradient_hessian(
      out.constraint_gradients.view().columns(lower, 1), out.constraint_gradients.view().columns(upper, 1),
      n_array_view<double, 3>(out.constraint_hessians.data() + lower * k * k, k, k, 1),
      n_array_view<double, 3>(out.constraint_hessians.data() + upper * k * k, k, k, 1), derivatives,
      objective.loss_link, objective.regularizer);
}

} // namespace telka::glmso
