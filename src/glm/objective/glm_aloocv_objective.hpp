#pragma once

#include <memory>

#include "glm/algorithm/aloocv/aloocv_workspace.hpp"
#include "glm/algorithm/lu_factorization_array.hpp"
#include "glm/algorithm/multipart_matrix.hpp"
#include "glm/algorithm/aloocv/sample_space_aloocv.hpp"
#include "glm/algorithm/sample_space_shifted_hessian.hpp"
#include "glm/algorithm/symmetric_patchwork_matrix.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/objective_helper.hpp"
#include "trust_region/optimization/trust_region_optimizer.hpp"

namespace telka::mdlr {
class regularizer;
}

namespace telka::glmj {

// Everything the ALO-CV loss keeps at one hyperparameter point, the inner fit
// included.
class glm_aloocv_evaluation_state : public optj::evaluation_state {
public:
  // The inner minimization: optimum w*, its value, gradient and Hessian, and
  // the training-loss state at w*.
  opttr::optimizer_result inner_result;
  // C with H = C C^T, over the inner result's Hessian storage.
  n_array_view<double const, 2, linb::lower_triangular_structure> cholesky_factor;
  n_array<double, 2> inverse_cholesky_factor;  // C^{-1}, lower triangle significant
  // T: kept empty (no columns) by the dense objective, which forms T^T in
  // blocks of observations (t_half_transpose, the parts laid out as in
  // t_half_layout, whose own values are empty) where it is needed.
  glma::multipart_matrix t_half_matrix;
  glma::multipart_matrix t_half_layout;
  n_array<double, 2> t_half_transpose;
  n_array<double, 2> leverage_matrix;  // S, g x n packed
  glma::lu_factorization_array g_factorizations;  // LU of G_i = I - A_i S_i
  n_array<double, 2> g_solution_matrix;  // V, D x n
  n_array<double, 2> loo_predictor_matrix;  // U~, D x n
  std::unique_ptr<mdll::loss_link_workspace> loo_link_workspace;  // at U~
  n_array<double, 1> loo_loss_vector;  // l(y_i, u~_i), filled by compute_value
  glmalo::observation_block_storage block_storage;  // of the gradient and Hessian pass
  // A wide model (fewer predictor rows nD than weights m) factors the inner
  // Hessian at w* in sample space instead of by Cholesky, and keeps the
  // nD x nD matrices its ALO-CV terms are written in; the triangular factors
  // and T then stay empty.
  std::unique_ptr<glma::sample_space_shifted_hessian> sample_space_hessian;
  glmalo::sample_space_leverage_state sample_space;
};

// An ALO-CV objective of the dense fit over the hyperparameters, whose
// states are ALO-CV evaluation states.
class dense_aloocv_objective : public optj::objective_helper {
public:
  // Fills the state's inner optimum (the weights at theta) where the
  // evaluation at theta left it out, and returns the state as the ALO-CV
  // state it is. An objective whose evaluations always fill it leaves the
  // state as it is.
  virtual glm_aloocv_evaluation_state const& complete_inner_optimum(optj::point_view theta,
                                                                   optj::evaluation_state& state) const;
};

// The workspace of one ALO-CV fit in bytes, from its extents: m weights, D
// predictors per observation, n observations, p' class variables and q
// hyperparameters. It counts the arrays that live at once at their largest
// (the inner fit's Hessians, the per-observation blocks of the evaluation
// state and of the gradient and Hessian pass), so that a caller can refuse a
// fit the machine cannot hold before any of it is allocated. A double, so
// that large extents cannot wrap.
double estimate_aloocv_workspace_bytes(double weights, double predictors, double observations,
                                       double class_variables, double hyperparameters);

// The ALO-CV loss sum_i l(y_i, u~_i) over the q hyperparameters. Each
// evaluation minimizes the training loss at theta, starting from the inner
// optimum of the last accepted hyperparameter point (m zeros at first). X is
// p' x n; the link, the regularizer, X and y must outlive the objective.
class glm_aloocv_objective final : public dense_aloocv_objective {
public:
  glm_aloocv_objective(opttr::optimizer_options const& inner_options, mdll::multilinear_loss_link const& link,
                       mdlr::regularizer const& regularizer, n_array_view<double const, 2> feature_matrix,
                       n_array_view<double const, 1> target_vector);
  ~glm_aloocv_objective() override;

  // The inner fit at theta into the state; false when it is not defined.
  bool solve_subobjective(optj::point_view theta, glm_aloocv_evaluation_state& state) const;

  n_array_view<double const, 1> warm_start_vector() const { return warm_start_vector_.cview(); }

  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override;
  bool compute_evaluation_state(optj::point_view theta, optj::evaluation_state* state) const override;
  bool compute_value(optj::point_view theta, optj::evaluation_state* state, double& value) override;
  bool compute_gradient_hessian(optj::point_view theta, optj::evaluation_state* state, optj::gradient_view gradient,
                                optj::hessian_view hessian) override;
  void rebase(optj::point_view theta, optj::evaluation_state* state) override;

private:
  // The sample-space factor of the inner Hessian at the state's optimum;
  // false when it is not positive definite.
  bool factor_sample_space_hessian(optj::point_view theta, glm_aloocv_evaluation_state& state) const;
  // The leverages S from H^{-1}, for the many classes whose patchworks take
  // the pairwise products of X.
  void compute_leverages_from_inverse(glm_aloocv_evaluation_state& state) const;
  // The G_i factors, V and U~ from the state's leverages.
  bool finish_evaluation_state(glm_aloocv_evaluation_state& state) const;

  long weight_count_;
  long predictor_count_;
  long sample_count_;
  long class_variable_count_;
  std::shared_ptr<opttr::optimizer> inner_optimizer_;
  // The data part of the inner Hessian, shared by the inner fits.
  std::shared_ptr<glma::symmetric_patchwork_cache> patchwork_cache_;
  mdll::multilinear_loss_link const* loss_link_;
  mdlr::regularizer const* regularizer_;
  n_array_view<double const, 2> feature_matrix_;
  n_array_view<double const, 1> target_vector_;
  n_array<double, 1> warm_start_vector_;
  // The sample-space form, chosen by the extents alone (as the inner fit's
  // step search chooses it), so that a request always takes the same
  // arithmetic.
  bool sample_space_;
};

} // namespace telka::glmj
