#pragma once

#include <memory>

#include "glm/algorithm/symmetric_patchwork_matrix.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/objective_helper.hpp"

namespace telka::mdlr {
class regularizer;
}

namespace telka::glmj {

// The inner weight fit's own workspace in bytes, from its extents (m
// weights, D predictors per observation, n observations, p' class
// variables), in the form the extents choose: the dense Hessians of the
// current and the trial point (2 m^2), or for wide data (n D < m) the
// sample-space structure of both points and the step search's shifted
// system (the n D x n D factor, one n x n product per class and its scaled
// features, the curvature roots) with no m x m term. A double, so that
// large extents cannot wrap.
double estimate_inner_fit_workspace_bytes(double weights, double predictors, double observations,
                                          double class_variables);

// What the training loss caches at one weight vector.
class glm_loss_evaluation_state final : public optj::evaluation_state {
public:
  n_array<double, 2> predictor_matrix;  // U = W^T X, D x n
  std::unique_ptr<mdll::loss_link_workspace> link_workspace;  // empty for a link without one
  n_array<double, 2> derivative1_matrix;  // l'(u_i), D x n; empty until computed at this point
  n_array<double, 2> derivative2_matrix;  // packed l''(u_i), g x n; empty until computed
};

// f(w) = sum_i l(y_i, u_i) + R(w; theta) over the m weights, for
// hyperparameters set beforehand. X is p' x n (observations as columns); the
// link, the regularizer, X and y must outlive the objective.
class glm_loss_objective final : public optj::objective_helper {
public:
  glm_loss_objective(mdll::multilinear_loss_link const& link, mdlr::regularizer const& regularizer,
                     n_array_view<double const, 2> feature_matrix, n_array_view<double const, 1> target_vector);
  ~glm_loss_objective() override;

  void set_lambda_vector(n_array_view<double const, 1> theta);
  // A cache of the data part of the Hessian that outlives this objective
  // (null: none), for repeated fits on the same X.
  void set_patchwork_cache(glma::symmetric_patchwork_cache* cache) { patchwork_cache_ = cache; }
  n_array_view<double const, 1> lambda_vector() const { return lambda_vector_.cview(); }

  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override;
  bool compute_evaluation_state(optj::point_view w, optj::evaluation_state* state) const override;
  bool compute_value(optj::point_view w, optj::evaluation_state* state, double& value) override;
  bool compute_gradient_hessian(optj::point_view w, optj::evaluation_state* state, optj::gradient_view gradient,
                                optj::hessian_view hessian) override;
  // The sample-space form when the weights outnumber the rows of the
  // predictors' curvature (n D < m), for the link's curvature at w as the
  // Hessian's computation left it; otherwise none.
  std::unique_ptr<optb::shifted_hessian_system> make_shifted_hessian_system(optj::point_view w,
                                                                           optj::evaluation_state const* state,
                                                                           optj::point_view scale) const override;
  // Wide data (n D < m, the extents alone) carries the Hessian as its
  // sample-space structure: the optimizers never form the m x m matrix.
  bool prefers_structured_hessian(long n) const override;
  std::unique_ptr<optb::structured_hessian> compute_gradient_structured_hessian(optj::point_view w,
                                                                               optj::evaluation_state* state,
                                                                               optj::gradient_view gradient) override;

private:
  long predictor_count_;
  long sample_count_;
  mdll::multilinear_loss_link const& loss_link_;
  mdlr::regularizer const* regularizer_;
  n_array_view<double const, 2> feature_matrix_;
  n_array_view<double const, 1> target_vector_;
  n_array<double, 1> lambda_vector_;  // NaN until set
  glma::symmetric_patchwork_cache* patchwork_cache_ = nullptr;
};

} // namespace telka::glmj
