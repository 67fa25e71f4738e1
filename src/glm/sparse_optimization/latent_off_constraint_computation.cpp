#include "glm/sparse_optimization/latent_off_constraint_computation.hpp"

#include <algorithm>

#include "base/system/panic.hpp"
#include "glm/sparse_objective/constraint_computation.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmso {

namespace {

// The inner fit's predictors and link workspace at the state's point.
glmsj::cost_evaluation_state const& inner_state_of(optj::evaluation_state const* state) {
  auto const& alo = static_cast<glmsj::aloocv_evaluation_state const&>(*state);
  return static_cast<glmsj::cost_evaluation_state const&>(*alo.inner_state);
}

} // namespace

void try_pick_new_latent_constraint(long& index, double& value, n_array_view<double const, 1> enforced,
                                    n_array_view<double const, 1> latent) {
  // A latent weight must want to turn on more strongly than any enforced
  // constraint is violated.
  double threshold = 0.0;
  for (double c : enforced) threshold = std::min(threshold, c);
  index = -1;
  value = threshold;
  for (long t = 0; t < latent.extent(); ++t) {
    if (latent(t) < value) {
      index = t;
      value = latent(t);
    }
  }
}

// The latent values need the inner solution's predictors only, never the
// derivatives of the ALO loss; a trial point that the optimizer evaluated
// with its value alone has all they need.
void compute_latent_off_abs_delta_vector(n_array_view<double, 1> out, glmsj::aloocv_objective const& objective,
                                         n_array_view<double const, 1> theta, optj::evaluation_state const* state,
                                         glmc::constraint_bookkeeper const& bookkeeper) {
  auto const& inner = inner_state_of(state);
  glmc::latent_off_value_workspace workspace{objective.feature_matrix, objective.target_vector, theta,
                                             inner.predictor_matrix.cview(), inner.link_workspace.get()};
  bool computed = glmc::compute_latent_off_abs_delta_vector(out, workspace, bookkeeper, objective.loss_link,
                                                            objective.regularizer);
  if (!computed) {
    TELKA_PANIC("latent constraint evaluation failed");
  }
}

void try_compute_pick_new_latent_constraint(long& index, double& value, glmsj::aloocv_objective const& objective,
                                            n_array_view<double const, 1> theta,
                                            optj::evaluation_state const* state,
                                            n_array_view<double const, 1> enforced,
                                            glmc::constraint_bookkeeper const& bookkeeper) {
  auto scope = make_scoped_allocator();
  auto latent = allocate_scoped_array<double, 1>(scope, {bookkeeper.num_inactive_off_constraints()});
  compute_latent_off_abs_delta_vector(latent, objective, theta, state, bookkeeper);
  try_pick_new_latent_constraint(index, value, enforced, latent);
}

} // namespace telka::glmso
