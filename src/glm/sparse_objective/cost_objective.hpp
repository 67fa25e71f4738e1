#pragma once

#include <memory>

#include "glm/sparse_objective/active_variable_descriptor.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "model/sparse_regularizer/pseudo_regularizer.hpp"
#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/objective.hpp"
#include "serialization/binary/reader.hpp"
#include "serialization/binary/writer.hpp"

namespace telka::glmsj {

// What the inner fit of a region caches at one point of the on weights.
struct cost_evaluation_state final : optj::evaluation_state {
  // The predictors of the active classes, A x n.
  n_array<double, 2> predictor_matrix;
  // The link's workspace at the predictors; empty for a link without one.
  std::unique_ptr<mdll::loss_link_workspace> link_workspace;
  // The link's first derivatives (A x n) and packed second derivatives
  // (A(A+1)/2 x n) at the predictors, filled by the gradient and the Hessian.
  n_array<double, 2> derivative1_matrix;
  n_array<double, 2> derivative2_matrix;
  // The loss part of the gradient, sum_i X[f_j, i] d1[c_j, i] per on weight,
  // once the gradient was computed (formed is then true).
  n_array<double, 1> loss_gradient;
  bool loss_gradient_formed = false;
};

// The predictors and the loss gradient at one point of the on weights, kept
// across the inner fits of a region: they all start at the warm start, and
// the loss does not depend on theta, so an evaluation at that point takes
// them from here (the same numbers) instead of a product with the features.
struct start_point_products {
  n_array<double, 1> x;
  n_array<double, 2> predictor_matrix;  // empty until formed
  n_array<double, 1> loss_gradient;     // empty until formed
  bool has_predictors = false;
  bool has_loss_gradient = false;
};

// Makes `start` describe the point x: kept when it already does (to the
// bit), emptied and moved to x otherwise.
void aim_start_point_products(start_point_products& start, n_array_view<double const, 1> x);

// Takes the products of a cost state evaluated at x into `start`.
void keep_start_point_products(start_point_products& start, n_array_view<double const, 1> x,
                               cost_evaluation_state const& state);

namespace detail {
// Nothing here is owned.
struct cost_objective_data {
  mdll::multilinear_loss_link const* loss_link = nullptr;
  mdlsr::pseudo_regularizer const* regularizer = nullptr;
  // The normalized features, one column per sample: X^T (p' x n), or only
  // its rows that the on weights read, as the descriptor's indexer names them
  // (a region's ALO-CV objective gives its copy of those rows).
  n_array_view<double const, 2> feature_matrix;
  n_array_view<double const, 1> target_vector;
  active_variable_descriptor const* descriptor = nullptr;
  n_array_view<double const, 1> hyperparameter_vector;
};
} // namespace detail

// The Gram matrix X X^T (lower triangle) of the rows that a region's on
// weights read, formed by the region's first regression Hessian that can use
// it and kept by the caller for the region's later objectives.
struct region_gram {
  bool formed = false;
  n_array<double, 2, linb::symmetric_structure> matrix;
};

// Forms gram from x (a x n), once: a gram already formed is kept.
void form_region_gram(region_gram& gram, n_array_view<double const, 2> x);

// The regularized loss of a sign region as a function of its on weights
// (the off weights held at 0, the signs of the on weights fixed, so that the
// pseudo regularizer is smooth):
//   f(x) = sum_i l(y_i, eta_i) + R(x; theta), eta = W X^T,
// W holding x at (active class, feature) of each on weight.
class cost_objective final : public optj::objective, public detail::cost_objective_data {
public:
  // Empty; only to be filled by reading an archive.
  cost_objective() = default;
  cost_objective(mdll::multilinear_loss_link const& link, mdlsr::pseudo_regularizer const& regularizer,
                 n_array_view<double const, 2> feature_matrix, n_array_view<double const, 1> target_vector,
                 active_variable_descriptor const& descriptor, n_array_view<double const, 1> hyperparameter_vector);
  ~cost_objective() override;

  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override;
  bool compute_evaluation_state(optj::point_view x, optj::evaluation_state* state) const override;
  bool compute_value(optj::point_view x, optj::evaluation_state* state, double& value) override;
  bool compute_gradient(optj::point_view x, optj::evaluation_state* state, optj::gradient_view gradient) override;
  bool compute_hessian(optj::point_view x, optj::evaluation_state* state, optj::hessian_view hessian) override;

  // When set, a regression whose samples all have the same loss curvature c
  // takes its loss Hessian as c X X^T from here instead of a product over
  // the samples (for a curvature that is a power of two, as the squared
  // error's, the same numbers). Not part of the archived record.
  region_gram* gram = nullptr;
  // When set, the products at its point are read from it, and formed into
  // it when it has none yet. Not part of the archived record.
  start_point_products* start = nullptr;
};

// The archive class id of the cost objective.
inline constexpr unsigned long long cost_objective_class_id = 0xc98f4877f72b0966ULL;

// The archive payload: the data record member by member (the link and the
// regularizer as polymorphic pointers, the descriptor in place). Reading
// checks that the record is consistent before the objective can be used.
srzb::writer& operator&(srzb::writer& sink, cost_objective const& objective);
srzb::reader& operator&(srzb::reader& source, cost_objective& objective);

} // namespace telka::glmsj
