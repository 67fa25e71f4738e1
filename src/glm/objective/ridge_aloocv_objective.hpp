#pragma once

#include "glm/algorithm/aloocv/ridge_aloocv.hpp"
#include "glm/objective/glm_aloocv_objective.hpp"

namespace telka::glmj {

// An ALO-CV evaluation state with the ALO predictors and the losses, the
// leave-one-out residuals with their first two derivatives in theta^2
// (n x 3) for the gradient and Hessian, and the weights (as the inner
// optimum) once compute_inner_optimum has filled them.
class ridge_aloocv_evaluation_state final : public glm_aloocv_evaluation_state {
public:
  n_array<double, 2> loo_residual_matrix;
};

// The ALO-CV loss of ridge regression over its one hyperparameter, from the
// factorization made once for the problem: the same criterion as
// glm_aloocv_objective for the squared error, whose inner Hessian does not
// depend on the weights, without an inner minimization. The link and y must
// outlive the objective.
class ridge_aloocv_objective final : public dense_aloocv_objective {
public:
  ridge_aloocv_objective(glmalo::ridge_factorization&& factorization, mdll::multilinear_loss_link const& link,
                         n_array_view<double const, 1> target_vector);
  ~ridge_aloocv_objective() override;

  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override;
  bool compute_evaluation_state(optj::point_view theta, optj::evaluation_state* state) const override;
  bool compute_value(optj::point_view theta, optj::evaluation_state* state, double& value) override;
  bool compute_gradient_hessian(optj::point_view theta, optj::evaluation_state* state, optj::gradient_view gradient,
                                optj::hessian_view hessian) override;

  // The weights at theta into the state's inner optimum. An evaluation
  // leaves them out: the criterion does not need them, and they cost a pass
  // over the features (O(n P) in the sample space, O(P^2) in the weight
  // space) that only the point the fit keeps is worth.
  void compute_inner_optimum(optj::point_view theta, glm_aloocv_evaluation_state& state) const;
  glm_aloocv_evaluation_state const& complete_inner_optimum(optj::point_view theta,
                                                           optj::evaluation_state& state) const override;

private:
  glmalo::ridge_factorization factorization_;
  mdll::multilinear_loss_link const* loss_link_;
  n_array_view<double const, 1> target_vector_;
};

// The ALO-CV objective of the problem whose features come one row per
// observation (n x p'): the ridge one when the link and the regularizer admit
// its factorization, which reads the rows as they are; otherwise the general
// one, for which the rows are transposed in their own buffer into X
// (p' x n, observations as contiguous columns). Its states are ALO-CV
// evaluation states; the link, the regularizer, the buffer and y must
// outlive it.
std::unique_ptr<dense_aloocv_objective> make_aloocv_objective(opttr::optimizer_options const& inner_options,
                                                             mdll::multilinear_loss_link const& link,
                                                             mdlr::regularizer const& regularizer,
                                                             n_array_view<double, 2> observation_rows,
                                                             n_array_view<double const, 1> target_vector);

} // namespace telka::glmj
