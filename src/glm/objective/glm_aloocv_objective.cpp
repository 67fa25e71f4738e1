#include "glm/objective/glm_aloocv_objective.hpp"

#include <algorithm>
#include <cmath>

#include "base/math/floating_point.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "glm/algorithm/aloocv/aloocv_form.hpp"
#include "glm/algorithm/aloocv/aloocv_gradient_hessian.hpp"
#include "glm/algorithm/aloocv/aloocv_value.hpp"
#include "glm/algorithm/aloocv/sample_space_aloocv.hpp"
#include "glm/algorithm/aloocv/symmetrized_class_blocks.hpp"
#include "glm/algorithm/sample_space_shifted_hessian.hpp"
#include "glm/objective/glm_loss_objective.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/inverse.hpp"
#include "linear_algebra/product/pairwise_products.hpp"
#include "linear_algebra/product/product.hpp"
#include "model/regularizer/order4_regularizer_terms.hpp"
#include "model/regularizer/regularizer.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "n_array/type/scoped_array.hpp"
#include "optimization/algorithm/optimizer_error.hpp"

namespace telka::glmj {

glm_aloocv_evaluation_state const& dense_aloocv_objective::complete_inner_optimum(optj::point_view,
                                                                                 optj::evaluation_state& state) const {
  return static_cast<glm_aloocv_evaluation_state&>(state);
}

double estimate_aloocv_workspace_bytes(double weights, double predictors, double observations,
                                       double class_variables, double hyperparameters) {
  double m = weights, d = predictors, n = observations, q = hyperparameters;
  double f = q * (q + 1) / 2;     // hyperparameter pairs
  double g = d * (d + 1) / 2;     // packed block pairs
  bool wide = glmalo::choose_aloocv_form({.weights = static_cast<long>(m),
                                          .predictors = static_cast<long>(d),
                                          .observations = static_cast<long>(n)}) == glmalo::aloocv_form::sample_space;
  // Inner fit: its own workspace in the form its extents choose, the
  // inverse factor at the inner optimum (not for wide data, whose ALO part
  // works in sample space), the features and the link's derivatives at U.
  double inner = estimate_inner_fit_workspace_bytes(m, d, n, class_variables) / 8 + (wide ? 0.0 : m * m) +
                 class_variables * n + (2 * g + 4 * d) * n;
  // The pairwise products of the features in panels of eight, when the
  // patchworks use them.
  bool pairwise =
      glma::prefers_pairwise_products(static_cast<long>(class_variables), static_cast<long>(n), static_cast<long>(d));
  double paneled_pairs = 8 * std::ceil(class_variables * (class_variables + 1) / 16);
  if (pairwise) inner += n * paneled_pairs;
  // Evaluation state: a block of the columns of T (rows for every class from
  // its first weight on) and the stacked class blocks of L that form it, S,
  // the LU blocks G_i, V, U~ and the link at U~.
  double classes_with_weights = class_variables > 0 ? std::min(d, std::ceil(m / class_variables)) : 0.0;
  double t_rows = classes_with_weights * m - class_variables * classes_with_weights * (classes_with_weights - 1) / 2;
  double t_block = wide ? 0.0 : std::min(t_rows * n, static_cast<double>(1L << 20) + 4 * t_rows);
  double state = t_block + (wide ? 0.0 : t_rows * class_variables) + g * n + d * d * n + (4 * d + g) * n;
  // With the pairwise products the leverages come from H^{-1} instead: it
  // and its symmetrized class blocks (counted twice) in place of T's block
  // and factor. The pairwise products of a block of observations that each
  // thread's forms take (about 1 MiB) lie within the H^{-1} X_i of the pass
  // below, which this form never makes.
  if (pairwise) state += m * m + 2 * g * paneled_pairs;
  // Gradient and Hessian pass: the predictor derivatives, the link and
  // leverage derivatives, H^{-1} X_i and the stacked forms of the leverage
  // derivatives (neither for wide data) and the weight derivatives.
  double pass = d * (q + f) * n + 2 * d * n + g * n + 2 * g * (q + f) * n + (wide ? 0.0 : m * n * d + g * (q + f) * n) +
                m * (q + f);
  // The ALO part of wide data in sample space: the factor of the inner
  // Hessian at w* (as the step search's), the seven n D x n D matrices the
  // leverages leave (G, N, C, G C, Phi, G Phi, K) beside the larger of the
  // leverages' three work matrices and the derivative terms' 5 q + 7, one
  // class's scaled features and Gram block, the fit's cached sample Gram
  // and the diagonal derivatives of H.
  double sample_space_alo = 0.0;
  if (wide) {
    double rows = n * d;
    sample_space_alo = (rows * rows + n * n * d + class_variables * n + d * d * n + 6 * m) + 7 * rows * rows +
                       std::max(3.0, 5 * q + 7) * rows * rows + class_variables * n + 2 * n * n +
                       m * (q + f + 1) + rows * (f + 1);
  }
  return 8 * (inner + state + pass + sample_space_alo);
}

glm_aloocv_objective::glm_aloocv_objective(opttr::optimizer_options const& inner_options,
                                           mdll::multilinear_loss_link const& link,
                                           mdlr::regularizer const& regularizer,
                                           n_array_view<double const, 2> feature_matrix,
                                           n_array_view<double const, 1> target_vector)
    : weight_count_(regularizer.domain_extent()), predictor_count_(link.domain_extent()),
      sample_count_(target_vector.size()), class_variable_count_(feature_matrix.rows()),
      inner_optimizer_(std::make_shared<opttr::optimizer>(inner_options, nullptr)),
      patchwork_cache_(std::make_shared<glma::symmetric_patchwork_cache>()), loss_link_(&link),
      regularizer_(&regularizer), feature_matrix_(feature_matrix), target_vector_(target_vector),
      warm_start_vector_(shape<1>{weight_count_}, 0.0),
      sample_space_(glmalo::choose_aloocv_form({.weights = weight_count_,
                                                .predictors = predictor_count_,
                                                .observations = sample_count_}) == glmalo::aloocv_form::sample_space) {
  // The link's second derivative blocks then have rows that sum to zero.
  patchwork_cache_->zero_class_sums = link.has_shift_invariant_loss();
}

glm_aloocv_objective::~glm_aloocv_objective() = default;

bool glm_aloocv_objective::solve_subobjective(optj::point_view theta, glm_aloocv_evaluation_state& state) const {
  glm_loss_objective inner(*loss_link_, *regularizer_, feature_matrix_, target_vector_);
  inner.set_lambda_vector(theta);
  inner.set_patchwork_cache(patchwork_cache_.get());
  auto& result = state.inner_result;
  try {
    // Any minimization that ends without an exception gives the inner optimum.
    // One that did not converge may hold the gradient and Hessian of a
    // rejected trial point: they are taken again at its point, as structure
    // for a wide fit (whose ALO part reads the link's curvature from the
    // state and never a dense Hessian).
    bool converged = inner_optimizer_->minimize(inner, warm_start_vector_.cview(), result);
    if (!converged) {
      bool taken = false;
      if (result.structured_hessian != nullptr) {
        result.structured_hessian = inner.compute_gradient_structured_hessian(
            result.x.cview(), result.evaluation_state.get(), result.gradient);
        taken = result.structured_hessian != nullptr;
      } else {
        taken = inner.compute_gradient_hessian(result.x.cview(), result.evaluation_state.get(), result.gradient,
                                               result.hessian.view());
      }
      if (!taken) return false;
    }
  } catch (optb::optimizer_error const&) {
    return false;
  }
  if (sample_space_) return factor_sample_space_hessian(theta, state);
  auto& h = result.hessian;
  if (!lind::compute_inplace_cholesky_decomposition(lind::symmetric_subview<double>(h.view()))) return false;
  long m = h.rows();
  state.cholesky_factor = n_array_view<double const, 2, linb::lower_triangular_structure>(h.data(), m, m);
  state.inverse_cholesky_factor.resize(m, m);
  for (long j = 0; j < m; ++j)
    for (long i = j; i < m; ++i) state.inverse_cholesky_factor(i, j) = h(i, j);
  return true;
}

bool glm_aloocv_objective::factor_sample_space_hessian(optj::point_view theta,
                                                       glm_aloocv_evaluation_state& state) const {
  auto const& inner = static_cast<glm_loss_evaluation_state const&>(*state.inner_result.evaluation_state);
  auto w = state.inner_result.x.cview();
  // H = diag(d) + X_b A X_b^T with d the regularizer's Hessian diagonal at
  // w*; unit scale and no shift. Not positive definite: undefined, as for
  // the Cholesky factor.
  n_array<double, 1> diagonal(shape<1>{weight_count_}, 0.0);
  auto status = regularizer_->compute_grad2_weight_vector(theta, w, diagonal.view());
  if (status == mdlr::regularizer_status::failure) return false;
  if (status != mdlr::regularizer_status::computed) diagonal = 0.0;
  state.sample_space_hessian = std::make_unique<glma::sample_space_shifted_hessian>(
      feature_matrix_, inner.derivative2_matrix.cview(), std::move(diagonal),
      n_array<double, 1>(shape<1>{weight_count_}, 1.0), &patchwork_cache_->sample_gram,
      loss_link_->has_shift_invariant_loss());
  return state.sample_space_hessian->factor(0.0);
}

bool glm_aloocv_objective::compute_evaluation_state(optj::point_view theta, optj::evaluation_state* base) const {
  auto& state = static_cast<glm_aloocv_evaluation_state&>(*base);
  long d = predictor_count_, n = sample_count_;
  state.leverage_matrix.resize(lint::packed_size(d), n);
  state.g_factorizations.reshape(d, n);
  state.g_solution_matrix.resize(d, n);
  state.loo_predictor_matrix.resize(d, n);
  // The link's workspace sizes itself to the predictors it is computed at.
  if (!state.loo_link_workspace) state.loo_link_workspace = loss_link_->make_workspace(n);
  state.loo_loss_vector.resize(0);
  if (!solve_subobjective(theta, state)) return false;

  if (sample_space_) {
    auto const& inner = static_cast<glm_loss_evaluation_state const&>(*state.inner_result.evaluation_state);
    if (!glmalo::compute_sample_space_leverages(*state.sample_space_hessian, feature_matrix_,
                                                inner.derivative2_matrix.cview(), state.sample_space,
                                                state.leverage_matrix.view()))
      return false;
    return finish_evaluation_state(state);
  }

  // L = C^{-1}: the leverages come from triangular factors, not from H^{-1}.
  auto lower = state.inverse_cholesky_factor.view().as<linb::lower_triangular_structure>();
  if (!lini::compute_inplace_inverse(lower)) {
    // The factor of a positive definite matrix has a positive diagonal: a
    // failure is an internal fault, not a property of the hyperparameters.
    TELKA_PANIC("matrix should be invertible");
  }

  long p = class_variable_count_, g = lint::packed_size(d);
  if (patchwork_cache_->pairwise_products.size() > 0) {
    compute_leverages_from_inverse(state);
    return finish_evaluation_state(state);
  }

  // T^T is formed for a block of observations at a time (about 8 MiB),
  // their leverage blocks taken from it at once: the whole T is tens of
  // megabytes for many classes, written and read once per evaluation, and
  // nothing else of the dense model needs it (the state keeps none). Each
  // block is one product of the block's features with the stacked class
  // blocks of L, for many classes large enough for the library's threads;
  // its rows are the observations, as the vector lanes of the leverage
  // products read them.
  if (state.t_half_layout.part_count != d) state.t_half_layout = glma::multipart_matrix(d, p, 0, weight_count_);
  auto const& layout = state.t_half_layout;
  long rows = layout.row_count;
  auto scope = make_scoped_allocator();
  auto factor = allocate_scoped_array<double, 2>(scope, {rows, p});
  glmalo::compute_t_half_factor(lower, layout, p, factor);
  // Whole groups of the sixteen or four observations that the lanes take.
  long fit = (1L << 20) / std::max(1L, rows);
  long block = std::min(n, fit >= 16 ? fit / 16 * 16 : std::max(4L, fit / 4 * 4));
  state.t_half_transpose.resize(block, rows);
  for (long first = 0; first < n; first += block) {
    bassy::check_interruption();
    long count = std::min(block, n - first);
    n_array_view<double, 2> tt(state.t_half_transpose.data(), count, rows);
    n_array_view<double const, 2> x(feature_matrix_.data() + first * feature_matrix_.stride(1), p, count);
    linp::inplace_product(tt, 1.0, linb::transpose(x), linb::transpose(n_array_view<double const, 2>(factor)), 0.0);
    glma::compute_transposed_elementwise_product(
        layout, tt, n_array_view<double, 2>(state.leverage_matrix.data() + first * g, g, count));
  }
  return finish_evaluation_state(state);
}

// For many classes (those whose patchworks take the pairwise products of X),
// S_i[a, b] = x_i^T H^{-1}[a, b] x_i over the class blocks is the dot
// product of the packed products x_e x_h (e <= h) of x_i with the block
// symmetrized and packed the same way: one product of the K(K+1)/2 rows of
// symmetrized blocks with the products, p'(p'+1)/2 operations per class pair
// and observation, where the rows of T take p' per weight row of every
// class and observation and their products as many again. H^{-1} = L^T L
// from the inverse factor the state holds.
void glm_aloocv_objective::compute_leverages_from_inverse(glm_aloocv_evaluation_state& state) const {
  long m = weight_count_, p = class_variable_count_, d = predictor_count_, g = lint::packed_size(d);
  long pairs = lint::packed_size(p);
  auto scope = make_scoped_allocator();
  auto inverse = allocate_scoped_array<double, 2>(scope, {m, m});
  auto l = state.inverse_cholesky_factor.cview();
  for (long j = 0; j < m; ++j)
    for (long i = j; i < m; ++i) inverse(i, j) = l(i, j);
  lini::compute_inplace_inverse_factor_gram(n_array_view<double, 2>(inverse).as<linb::lower_triangular_structure>());
  auto blocks = allocate_scoped_array<double, 2>(scope, {g, pairs});
  glmalo::fill_symmetrized_class_blocks(n_array_view<double const, 2>(inverse), p, d, 1.0,
                                        blocks.block(0, 0, g, pairs));
  linp::inplace_pairwise_forms(state.leverage_matrix.view(), n_array_view<double const, 2>(blocks), feature_matrix_);
}

bool glm_aloocv_objective::finish_evaluation_state(glm_aloocv_evaluation_state& state) const {
  auto const& inner = static_cast<glm_loss_evaluation_state const&>(*state.inner_result.evaluation_state);
  for (long i = 0; i < sample_count_; ++i) {
    bassy::check_interruption();
    auto lu = state.g_factorizations.factorization(i);
    glmalo::compute_g_submatrix(inner.derivative2_matrix.cview(), state.leverage_matrix.cview(), i, lu.factors);
    if (!glma::factorize_in_place(state.g_factorizations, i)) return false;
  }
  glmalo::compute_u_tilde_matrix(inner.predictor_matrix.cview(), inner.derivative1_matrix.cview(),
                                 state.leverage_matrix.cview(), state.g_factorizations, state.g_solution_matrix,
                                 state.loo_predictor_matrix);
  return loss_link_->compute_workspace(state.loo_predictor_matrix.cview(), state.loo_link_workspace.get());
}

std::unique_ptr<optj::evaluation_state> glm_aloocv_objective::make_evaluation_state() const {
  return std::make_unique<glm_aloocv_evaluation_state>();
}

bool glm_aloocv_objective::compute_value(optj::point_view, optj::evaluation_state* base, double& value) {
  auto& state = static_cast<glm_aloocv_evaluation_state&>(*base);
  state.loo_loss_vector.resize(sample_count_);
  if (!loss_link_->compute_value_vector(state.loo_link_workspace.get(), target_vector_,
                                        state.loo_predictor_matrix.cview(), state.loo_loss_vector))
    return false;
  value = naro::stable_sum_elements(state.loo_loss_vector);
  return basmt::is_finite(value);
}

bool glm_aloocv_objective::compute_gradient_hessian(optj::point_view theta, optj::evaluation_state* base,
                                                    optj::gradient_view gradient, optj::hessian_view hessian) {
  auto& state = static_cast<glm_aloocv_evaluation_state&>(*base);
  auto const& inner = static_cast<glm_loss_evaluation_state const&>(*state.inner_result.evaluation_state);
  auto scope = make_scoped_allocator();

  glmalo::value_workspace values;
  values.feature_matrix = feature_matrix_;
  values.target_vector = target_vector_;
  values.hyperparameter_vector = theta;
  values.weight_vector = state.inner_result.x.cview();
  values.active_indexer = nullptr;
  values.predictor_matrix = inner.predictor_matrix.cview();
  values.loo_predictor_matrix = state.loo_predictor_matrix.cview();
  values.link_workspace = inner.link_workspace.get();
  values.loo_link_workspace = state.loo_link_workspace.get();
  values.cholesky_factor = state.cholesky_factor;
  values.inverse_cholesky_factor = state.inverse_cholesky_factor.cview().as<linb::lower_triangular_structure>();
  values.link_hessian_matrix = inner.derivative2_matrix.cview();
  values.t_half_matrix = &state.t_half_matrix;
  values.leverage_matrix = state.leverage_matrix.cview();
  values.g_factorizations = &state.g_factorizations;
  values.g_solution_matrix = state.g_solution_matrix.cview();
  values.pairwise_products = patchwork_cache_->pairwise_products.cview();
  if (sample_space_) {
    values.sample_space_hessian = state.sample_space_hessian.get();
    values.sample_space = &state.sample_space;
  }

  mdlr::order4_regularizer_terms terms;
  if (!mdlr::compute_regularizer_terms(scope, *regularizer_, theta, values.weight_vector, terms)) return false;
  glmalo::gradient_hessian_workspace workspace;
  workspace.regularizer_terms = &terms;
  workspace.block_storage = &state.block_storage;
  if (!glmalo::compute_gradient_hessian_workspace(workspace, scope, *loss_link_, values)) return false;
  glmalo::compute_gradient_hessian(workspace, gradient, hessian);
  // A non-finite derivative leaves the objective undefined here.
  return narpty::all_finite(gradient) && narpty::all_finite(hessian);
}

void glm_aloocv_objective::rebase(optj::point_view, optj::evaluation_state* base) {
  auto& state = static_cast<glm_aloocv_evaluation_state&>(*base);
  warm_start_vector_ = state.inner_result.x.cview();
}

} // namespace telka::glmj
