/*
 * Evaluates the objective in two stages that share one state. make_evaluation_state sizes the
 * buffers, compute_evaluation_state fills them for a point w, and the value and the derivatives
 * are then read from them without looking at w again. A state must therefore be filled for the
 * current point before either is asked for.
 */
#include "glm/objective/jeffreys_posterior_objective.hpp"

namespace telka::glmjfj {

posterior_evaluation_state::posterior_evaluation_state(long n, long d)
    : resource(1024, std::pmr::get_default_resource()) {
  glmjfp::setup_value_workspace(workspace, &resource, n, d);
}

posterior_objective::posterior_objective(glmjfp::problem_descriptor const& problem) : problem_(problem) {}

posterior_objective::~posterior_objective() = default;

std::unique_ptr<optj::evaluation_state> posterior_objective::make_evaluation_state() const {
  // x holds one observation per column, so its columns give n and its rows d.
  return std::make_unique<posterior_evaluation_state>(problem_.x.columns(), problem_.x.rows());
}

bool posterior_objective::compute_evaluation_state(optj::point_view w, optj::evaluation_state* state) const {
  // The cast is unchecked: the state must come from make_evaluation_state.
  glmjfp::compute_value_workspace(static_cast<posterior_evaluation_state*>(state)->workspace, problem_, w);
  return true;
}

bool posterior_objective::compute_value(optj::point_view, optj::evaluation_state* state, double& value) {
  return glmjfp::compute_value(value, static_cast<posterior_evaluation_state*>(state)->workspace);
}

bool posterior_objective::compute_gradient_hessian(optj::point_view, optj::evaluation_state* state,
                                                   optj::gradient_view gradient, optj::hessian_view hessian) {
  auto const& value = static_cast<posterior_evaluation_state*>(state)->workspace;
  auto scope = make_scoped_allocator();
  glmjfp::gradient_hessian_workspace workspace;
  glmjfp::setup_gradient_hessian_workspace(workspace, scope, problem_.x.columns(), problem_.x.rows());
  glmjfp::compute_gradient_hessian_workspace(workspace, value, problem_);
  return glmjfp::compute_gradient_hessian(gradient, hessian, value, workspace, problem_);
}

} // namespace telka::glmjfj
