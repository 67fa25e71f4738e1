#pragma once

#include <memory>

#include "base/type/viewable_kind.hpp"
#include "glm/sparse_objective/aloocv_objective.hpp"
#include "glm/sparse_objective/constraint_bookkeeper.hpp"
#include "optimization/algorithm/constrained_optimizer_observer.hpp"
#include "optimization/algorithm/evaluation_viewable.hpp"

namespace telka::glmso {

// The point the region's optimization starts again from, with the region's
// constraints grown by the two of a newly enforced off weight. Not a
// std::exception: only the region optimizer catches it. Its arrays live on
// the default memory resource, so they outlive the unwinding of the
// constrained optimizer that the throw leaves.
class region_optimizer_restart {
public:
  n_array<double, 1> hyperparameter_vector;
  std::unique_ptr<optj::evaluation_state> evaluation_state;
  optj::constrained_evaluation_viewable<basvw::owner_kind> evaluation;
};

// Watches every trial point of the region's constrained optimization: when
// an inactive-off weight wants to turn on more strongly than any enforced
// constraint is violated there, its two constraints are enforced and the
// optimization restarts from the current point.
class region_optimizer_restarter final : public ctrob::optimizer_observer {
public:
  explicit region_optimizer_restarter(glmc::constraint_bookkeeper& bookkeeper) noexcept
      : ctrob::optimizer_observer(optb::trial_step_observation::observed), bookkeeper_(&bookkeeper) {}
  ~region_optimizer_restarter() override;

  // May throw region_optimizer_restart.
  void on_trial_step_evaluation(optj::constrained_objective& objective,
                                ctrob::trial_step_evaluation_event const& event) const override;

private:
  glmc::constraint_bookkeeper* bookkeeper_;
};

// The restart from the current point (theta, its state's owner and its
// evaluation) when, at the picking point (theta and state, with the
// enforced constraint values there), an inactive-off weight wants to turn
// on more strongly than any enforced constraint is violated: the weight's
// constraints are enforced, out receives the restart point (the current
// state taken over) and the result is true. False, with nothing changed,
// when no weight is picked.
bool try_make_restart(region_optimizer_restart& out, glmc::constraint_bookkeeper& bookkeeper,
                      glmsj::aloocv_objective const& objective, n_array_view<double const, 1> pick_theta,
                      optj::evaluation_state const* pick_state, n_array_view<double const, 1> enforced,
                      n_array_view<double const, 1> theta, std::unique_ptr<optj::evaluation_state>& state,
                      optj::constrained_evaluation_viewable<basvw::const_view_kind> const& current);

// Enforces the off constraints of the k-th inactive-off weight: out receives
// the current evaluation with the new lower and upper constraints in their
// places (the other constraints keep their order), the new ones evaluated at
// theta and the current state. False when they cannot be computed.
bool add_and_reevaluate_new_constraint(optj::constrained_evaluation_viewable<basvw::owner_kind>& out,
                                       glmc::constraint_bookkeeper& bookkeeper,
                                       glmsj::aloocv_objective const& objective,
                                       n_array_view<double const, 1> theta, optj::evaluation_state const* state,
                                       optj::constrained_evaluation_viewable<basvw::const_view_kind> const& current,
                                       long k_latent);

} // namespace telka::glmso
