#pragma once

#include <memory>
#include <memory_resource>

#include "base/memory/allocator_aware_helper.hpp"
#include "glm/algorithm/active_variable_indexer.hpp"
#include "glm/algorithm/aloocv/spectral_leverages.hpp"
#include "glm/algorithm/lu_factorization_array.hpp"
#include "glm/algorithm/multipart_matrix.hpp"
#include "glm/sparse_objective/active_variable_descriptor.hpp"
#include "glm/sparse_objective/constraint_bookkeeper.hpp"
#include "glm/sparse_objective/normalized_features.hpp"
#include "glm/sparse_objective/cost_objective.hpp"
#include "model/loss_link/multilinear_loss_link.hpp"
#include "model/sparse_regularizer/pseudo_regularizer.hpp"
#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/constrained_objective.hpp"
#include "trust_region/optimization/optimizer.hpp"

// The ALO-CV loss of one sign region as a constrained objective over the
// hyperparameters theta (k of them). Notation: a on weights, A active
// classes (those holding an on weight), n samples.
namespace telka::glmsj {

// Everything one evaluation at theta keeps. The arrays grow on demand and
// are reused by later evaluations.
struct aloocv_evaluation_state final : optj::evaluation_state {
  // The inner solution: the on weights that minimize the region's cost.
  n_array<double, 1> x;
  // The cost objective's state at x (predictors, link workspace and loss
  // derivatives).
  std::unique_ptr<optj::evaluation_state> inner_state;
  n_array<double, 1> inner_gradient;
  // The inner Hessian, replaced by its Cholesky factor C (H = C C^T).
  n_array<double, 2, linb::symmetric_structure> inner_hessian;
  n_array<double, 2> inverse_cholesky_factor;  // C^{-1}, lower triangle
  // T = C^{-1} X over the active classes: all n columns, or none for a
  // regression over more samples than one block of them (see
  // compute_active_leverages).
  glma::multipart_matrix t_half_matrix;
  n_array<double, 2> leverage_matrix;  // S, A(A+1)/2 x n packed
  glma::lu_factorization_array g_factorizations;  // of G_i = I - A_i S_i
  n_array<double, 2> g_solution_matrix;  // G_i^{-1} g_i, A x n
  n_array<double, 2> weight_gradient_matrix;  // dw/dtheta, a x k
  n_array<double, 2> weight_hessian_matrix;   // d2w/dtheta2, a x k(k+1)/2
  n_array<double, 2> loo_predictor_matrix;  // the ALO predictors, A x n
  n_array<double, 3> predictor_gradient_array;  // deta/dtheta, A x k x n
  n_array<double, 3> predictor_hessian_array;   // d2eta/dtheta2, A x k(k+1)/2 x n
  std::unique_ptr<mdll::loss_link_workspace> loo_link_workspace;
  n_array<double, 1> loo_loss_vector;  // per-sample ALO losses
  // When S came from the region's decomposition of its features: that
  // decomposition, the point it was read at and the per-sample sums of the
  // leverage derivatives there (2 x n); null otherwise.
  glmalo::spectral_leverages const* spectrum = nullptr;
  glmalo::spectral_point spectral{};
  n_array<double, 2> spectral_sums;
};

// Releases everything a state holds but its inner solution x and its
// per-sample ALO losses, which are all a fit answers with: the walk keeps its
// best region's state while it optimizes others, and the rest of it (the
// predictors, their derivatives, the leverages and the inner fit's state,
// several n-long arrays) would stay alive beside theirs.
void retire_evaluation_state(aloocv_evaluation_state& state);

// A regression region's decomposition of its active features, from which
// every evaluation in the region takes its leverages by one product with
// the features and their derivatives at O(a n) (see spectral_leverages.hpp).
// The on weights are fixed for the region, so it is formed once, at the
// first evaluation whose inner Hessian has the form it needs, and kept.
struct region_spectrum {
  enum class status { unformed, formed, unusable };
  status state = status::unformed;
  // The doubles of its rotated features the decomposition may keep (see
  // rotated_feature_capacity).
  long rotated_capacity = 0;
  // Per on weight: true for a weight that no hyperparameter penalizes.
  n_array<bool, 1> free_weights;
  glmalo::spectral_leverages leverages;
  // The Gram matrix of the active features, for the inner fits' Hessians.
  region_gram gram;
};

// The region's arrays as large as its features, carved in one block of the
// walk's region memory: its copy of the rows its on weights read, then the
// columns of the rotated features its decomposition keeps. The pages the
// region memory keeps from region to region then hold both, and never more
// than the two need. An array the block was not sized for takes pages of its
// own instead.
struct region_feature_block {
  region_feature_block() = default;
  // A block for the copy of `rows` x `samples` and `rotated` doubles more,
  // from `memory`, with the copy's matrix (unwritten) carved from it.
  region_feature_block(long rows, long samples, long rotated, std::pmr::memory_resource* memory);

  n_array<double, 1> storage;
  std::unique_ptr<std::pmr::monotonic_buffer_resource> carver;
  // The normalized features that the on weights read, row i for on weight
  // i (a x n): the inner fit and the ALO computations read only these, from
  // a matrix that holds nothing else. The fit keeps no other normalized
  // copy of the features.
  n_array<double, 2> rows;
};

namespace detail {
struct aloocv_objective_data {
  // The start of every inner fit (a values), moved by rebase; the caller's.
  n_array_view<double, 1> warm_start_vector;
  // On weights that some hyperparameter can switch off.
  long num_regularized_variables;
  trno::optimizer const& inner_optimizer;
  mdll::multilinear_loss_link const& loss_link;
  mdlsr::pseudo_regularizer const& regularizer;
  glmc::constraint_bookkeeper const& bookkeeper;
  // The normalized features, p' x n, read from the request's matrix: the
  // constraints of the off weights read every feature.
  glmc::normalized_features feature_matrix;
  n_array_view<double const, 1> target_vector;
  n_array<long, 1> active_class_index_vector;  // per on weight
  n_array<long, 1> active_class_vector;        // the A active classes
  // The copy of the on weights' rows, and the storage of the rotated
  // features below.
  region_feature_block region_block;
  // On weight i of class c as the entry c a + i of a model over the rows
  // above: the same classes, in the same order.
  n_array<long, 1> active_feature_weight_vector;
  // The indexer of the on weights over those rows.
  glma::active_variable_indexer indexer;
  // The on weights over those rows; the numbers and signs are the region's.
  active_variable_descriptor descriptor;
  // Formed by the first evaluation that can use it; the evaluations of
  // every state read it. Its rotated features come from the region block.
  mutable region_spectrum spectrum;
  // The products at the warm start, which every inner fit starts from: kept
  // from the state rebase moves the warm start to, or from the first inner
  // fit that starts at it.
  mutable start_point_products start_products;
};
} // namespace detail

// The region is the bookkeeper's: its on part must not change while the
// objective lives. The region block comes from `region_memory`,
// mapped_memory_resource() when null. `widest_copy` is the most on weights that any
// region's copy of the rows has had so far in the walk (this region's
// included), whose pages the region memory still holds. The descriptor
// refers into the objective itself, so an objective is neither copied nor
// moved.
class aloocv_objective final : public optj::constrained_objective_helper,
                               public basm::allocator_aware_helper<detail::aloocv_objective_data> {
public:
  aloocv_objective(n_array_view<double, 1> warm_start_vector, trno::optimizer const& inner_optimizer,
                   mdll::multilinear_loss_link const& link, mdlsr::pseudo_regularizer const& regularizer,
                   glmc::constraint_bookkeeper const& bookkeeper, glmc::normalized_features feature_matrix,
                   n_array_view<double const, 1> target_vector,
                   std::pmr::polymorphic_allocator<std::byte> allocator = {},
                   std::pmr::memory_resource* region_memory = nullptr, long widest_copy = 0);
  aloocv_objective(aloocv_objective const&) = delete;
  aloocv_objective& operator=(aloocv_objective const&) = delete;
  ~aloocv_objective() override;

  // k, the number of hyperparameters.
  long domain_extent() const { return regularizer.num_hyperparameters(); }

  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override;
  // The inner fit at theta from the warm start and the ALO computation.
  bool compute_evaluation_state(optj::point_view theta, optj::evaluation_state* state) const override;
  // The total ALO-CV loss (not the mean).
  bool compute_value(optj::point_view theta, optj::evaluation_state* state, double& value) override;
  bool compute_gradient_hessian(optj::point_view theta, optj::evaluation_state* state, optj::gradient_view gradient,
                                optj::hessian_view hessian) override;
  // The next inner fit starts at this state's inner solution.
  void rebase(optj::point_view theta, optj::evaluation_state* state) override;

  std::int64_t num_constraints() const override;
  bool compute_constraint_value(optj::constraint_value_view values, optj::evaluation_state* state,
                                optj::point_view theta) const override;
  bool compute_constraint_gradient_hessian(optj::constraint_gradient_view gradients,
                                           optj::constraint_hessian_view hessians, optj::evaluation_state* state,
                                           optj::point_view theta) const override;
};

// The ALO evaluation: the inner fit of the cost objective from the warm
// start, the leverages of its solution and the ALO predictors. False when
// theta is undefined (an inner Hessian that is not positive definite, a
// singular G block, a failing link workspace, an inner subproblem that
// stalls, which it does where the inner Hessian is singular to rounding); an
// inner fit that fails otherwise or ends short of its acceptable test fails
// the computation. With a region spectrum the leverages of a regression come
// from it (formed here when unformed) wherever the inner Hessian has its form.
bool compute_initial_evaluation_state(aloocv_evaluation_state& state, cost_objective& objective,
                                      trno::optimizer const& inner_optimizer,
                                      n_array_view<double const, 1> warm_start_vector,
                                      region_spectrum* spectrum = nullptr);

} // namespace telka::glmsj
