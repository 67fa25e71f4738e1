#pragma once

#include <memory>
#include <memory_resource>

#include "glm/algorithm/jeffreys/jeffreys_posterior.hpp"
#include "optimization/algorithm/objective_helper.hpp"

namespace telka::glmjfj {

// The cached state of one point: e and the factor R, shared by the value and
// by the gradient and Hessian, in a buffer of the state's own.
class posterior_evaluation_state final : public optj::evaluation_state {
public:
  posterior_evaluation_state(long n, long d);

  std::pmr::monotonic_buffer_resource resource;
  glmjfp::value_workspace workspace;
};

// The negative log posterior of the Jeffreys-prior logistic model as an
// objective of the d weights. The problem's arrays must outlive it.
class posterior_objective final : public optj::objective_helper {
public:
  explicit posterior_objective(glmjfp::problem_descriptor const& problem);
  ~posterior_objective() override;

  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override;
  bool compute_evaluation_state(optj::point_view w, optj::evaluation_state* state) const override;
  bool compute_value(optj::point_view w, optj::evaluation_state* state, double& value) override;
  bool compute_gradient_hessian(optj::point_view w, optj::evaluation_state* state, optj::gradient_view gradient,
                                optj::hessian_view hessian) override;

private:
  glmjfp::problem_descriptor problem_;
};

} // namespace telka::glmjfj
