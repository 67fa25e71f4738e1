/*
 * Scores a choice of hyperparameters theta by the approximate leave-one-out loss of the fit over
 * one region's on weights. Construction copies the feature rows those weights read into a region
 * block and renumbers the weights to match. compute_evaluation_state then runs the inner fit and
 * fills a state with its solution, factors and leave-one-out predictors. The value, the
 * derivatives and the constraint methods read that state, so it has to come first. Between
 * evaluations the object itself carries the warm start, its products and the region's spectrum.
 */
#include "glm/sparse_objective/aloocv_objective.hpp"

#include <algorithm>
#include <cmath>

#include "base/math/floating_point.hpp"
#include "base/memory/mapped_memory_resource.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/aloocv/aloocv_gradient_hessian.hpp"
#include "glm/sparse_objective/constraint_computation.hpp"
#include "glm/sparse_objective/feature_moments.hpp"
#include "model/regularizer/order4_regularizer_terms.hpp"
#include "model/sparse_regularizer/regularizer_terms.hpp"
#include "n_array/expression/reduction.hpp"

namespace telka::glmsj {

namespace {

// A little more than the block's arrays, for the carver's alignment of each.
constexpr long alignment_slack = 64;

} // namespace

// The arrays are constructed in place: an array assigned from one of
// another memory resource would copy itself into the assignee's.
region_feature_block::region_feature_block(long rows, long samples, long rotated, std::pmr::memory_resource* memory)
    : storage(rows * samples + rotated + alignment_slack, memory),
      carver(std::make_unique<std::pmr::monotonic_buffer_resource>(
          storage.data(), static_cast<std::size_t>(storage.size()) * sizeof(double), mapped_memory_resource())),
      rows(rows, samples, carver.get()) {}

namespace {

// Builds everything the objective owns before the object exists, so nothing in the result may
// point at this function's locals. The descriptor and the indexer are therefore left empty here
// and set by the constructor, once the arrays have their final place. The warm start needs one
// entry per on weight, in the order of the on vector.
detail::aloocv_objective_data make_data(n_array_view<double, 1> warm_start_vector,
                                        trno::optimizer const& inner_optimizer,
                                        mdll::multilinear_loss_link const& link,
                                        mdlsr::pseudo_regularizer const& regularizer,
                                        glmc::constraint_bookkeeper const& bookkeeper,
                                        glmc::normalized_features feature_matrix,
                                        n_array_view<double const, 1> target_vector,
                                        std::pmr::polymorphic_allocator<std::byte> allocator,
                                        std::pmr::memory_resource* region_memory, long widest_copy) {
  if (region_memory == nullptr) region_memory = mapped_memory_resource();
  auto on = bookkeeper.on_constraint_vector();
  long p = feature_matrix.rows();
  n_array<long, 1> class_indexes(on.extent(), allocator.resource());
  // The first pass returns the number of active classes, which sizes the array that the second
  // pass fills. With p = 5 and on weights 1, 3 and 11, the classes are 0, 0 and 2: class_indexes
  // becomes 0, 0, 1 and active_classes 0, 2.
  long classes = glma::compute_active_class_index_vector(p, on, class_indexes);
  n_array<long, 1> active_classes(classes, allocator.resource());
  glma::compute_active_class_set(p, on, active_classes);
  long a = on.extent();
  long n = feature_matrix.columns();
  n_array<long, 1> weights(a, allocator.resource());
  // Per on weight: whether no hyperparameter penalizes it.
  n_array<bool, 1> free_weights(a);
  long penalized = 0;
  for (long i = 0; i < a; ++i) {
    free_weights(i) = regularizer.get_activity_hyperparameter_index_of(on(i)) < 0;
    if (!free_weights(i)) ++penalized;
  }
  // The rotated features a squared-error region's decomposition keeps (the
  // only loss whose curvature every sample shares).
  long capacity = glmalo::rotated_feature_capacity(p, n, std::max(a, widest_copy));
  // Counts doubles, to be added to the a x n of the copied rows. With any other loss it is 0, and
  // the block has room for the rows and the alignment slack alone.
  long rotated = link.is_squared_error()
                     ? penalized * glmalo::kept_rotated_samples(penalized, n, capacity)
                     : 0;
  // The block, as large as the request's matrix when most weights are on, is
  // made anew for every region, in the region memory the walk gives (whose
  // pages the next region's block reuses).
  region_feature_block block(a, n, rotated, region_memory);
  // Taken before the block moves into the record below. The resource sits on the heap, so this
  // address outlives the move, whereas block.carver is already moved from when rotated_features is
  // constructed. An array that outgrows the block is served by the carver's upstream, the mapped
  // memory resource.
  std::pmr::memory_resource* block_carver = block.carver.get();
  // The copy is written a block of samples at a time, feature by feature
  // inside the block: the block's columns of the copy stay in cache while
  // each of its a rows is written, where whole rows would write every column
  // a times.
  auto& rows = block.rows;
  // 256 doubles are 2 KiB per row. With n = 600 the passes cover samples 0 to 255, 256 to 511 and
  // 512 to 599, the min below cutting the last one short.
  constexpr long sample_block = 256;
  for (long first = 0; first < n; first += sample_block) {
    long end = std::min(n, first + sample_block);
    for (long i = 0; i < a; ++i) {
      // on(i) % p is the feature of weight i. A feature that is on in two classes is copied twice,
      // once per weight, so that row i belongs to weight i and to no other.
      glmc::for_each_normalized_value(feature_matrix, on(i) % p, first, end, [&](long s, double v) { rows(i, s) = v; });
    }
  }
  // Renumbers weight i from c p + f to c a + i: the class stays and the row becomes the weight's
  // own. With p = 5 and on weights 1, 3 and 6, a is 3 and the entries are 0, 1 and 5; 5 / 3 gives
  // back class 1 and 5 % 3 row 2.
  for (long i = 0; i < a; ++i) weights(i) = on(i) / p * a + i;
  // The Gram matrix of the copied rows, from the fit's moments when it has
  // them (O(a^2) instead of a product over the samples).
  region_gram gram;
  if (feature_matrix.moments != nullptr) {
    gram.matrix.resize(shape<2>{a, a});
    // Only the lower triangle, i >= j, is written, so readers must not use the entries above the
    // diagonal. The feature numbers passed on need not be in that order: with p = 5, weights 3 and
    // 6 ask for the entry of features 1 and 3.
    for (long j = 0; j < a; ++j)
      for (long i = j; i < a; ++i) gram.matrix(i, j) = glmc::gram_entry(*feature_matrix.moments, on(i) % p, on(j) % p);
    gram.formed = true;
  }
  // The initializers run from left to right, so an argument must not read a local that an earlier
  // one has moved from. rotated_features starts empty but is bound to the block's carver, and its
  // later storage comes out of the room reserved for it above.
  return detail::aloocv_objective_data{warm_start_vector,
                                       mdlsr::count_regularized_variables(regularizer, on),
                                       inner_optimizer,
                                       link,
                                       regularizer,
                                       bookkeeper,
                                       feature_matrix,
                                       target_vector,
                                       std::move(class_indexes),
                                       std::move(active_classes),
                                       std::move(block),
                                       std::move(weights),
                                       glma::active_variable_indexer(allocator),
                                       {},
                                       region_spectrum{.state = region_spectrum::status::unformed,
                                                       .rotated_capacity = capacity,
                                                       .free_weights = std::move(free_weights),
                                                       .leverages = {.penalized_pattern = {},
                                                                     .eigenvalues = {},
                                                                     .rotation = {},
                                                                     .rotated_features = n_array<double, 2>(
                                                                         block_carver),
                                                                     .free_leverages = {}},
                                                       .gram = std::move(gram)},
                                       {}};
}

} // namespace

// The base is built from make_data first; the body then sets the members that refer to their
// neighbours. Since the descriptor points into this very object, a memberwise copy or move would
// leave it referring to the old one. warm_start_vector is a mutable view of the caller's storage,
// which rebase overwrites, so that storage must outlive the objective.
aloocv_objective::aloocv_objective(n_array_view<double, 1> warm_start_vector, trno::optimizer const& inner_optimizer,
                                   mdll::multilinear_loss_link const& link,
                                   mdlsr::pseudo_regularizer const& regularizer,
                                   glmc::constraint_bookkeeper const& bookkeeper,
                                   glmc::normalized_features feature_matrix,
                                   n_array_view<double const, 1> target_vector,
                                   std::pmr::polymorphic_allocator<std::byte> allocator,
                                   std::pmr::memory_resource* region_memory, long widest_copy)
    : allocator_aware_helper(make_data(warm_start_vector, inner_optimizer, link, regularizer, bookkeeper,
                                       feature_matrix, target_vector, allocator, region_memory, widest_copy)) {
  // The views refer into this object, where the data now sit.
  indexer = glma::active_variable_indexer(loss_link.domain_extent(), region_block.rows.rows(),
                                          active_feature_weight_vector.cview(), allocator);
  // Two numberings live side by side here. variable_indexes keeps the original c p + f, which the
  // regularizer and the constraints use, while the indexer has c a + i and fits the region's
  // copied rows only. Pairing either with the other's matrix would read wrong rows.
  descriptor = active_variable_descriptor{bookkeeper.on_constraint_vector(), bookkeeper.on_constraint_sign_vector(),
                                          active_class_index_vector.cview(), active_class_vector.cview(), &indexer};
}

aloocv_objective::~aloocv_objective() = default;

// Only the link workspace at the leave-one-out predictors is made up front, since its size depends
// on the samples alone. The evaluation sizes the arrays, and the inner optimizer supplies the
// inner state.
std::unique_ptr<optj::evaluation_state> aloocv_objective::make_evaluation_state() const {
  auto state = std::make_unique<aloocv_evaluation_state>();
  state->loo_link_workspace = loss_link.make_workspace(target_vector.extent());
  return state;
}

// Solves the inner problem at theta and derives the leave-one-out predictors from it; false means
// that theta is undefined there. Although const, it hands out start_products and spectrum for
// change, and these carry over from one theta to the next, so two calls on the same object must
// not overlap.
bool aloocv_objective::compute_evaluation_state(optj::point_view theta, optj::evaluation_state* base) const {
  auto& state = static_cast<aloocv_evaluation_state&>(*base);
  cost_objective inner(loss_link, regularizer, region_block.rows.cview(), target_vector, descriptor, theta);
  inner.gram = &spectrum.gram;
  aim_start_point_products(start_products, warm_start_vector);
  inner.start = &start_products;
  return compute_initial_evaluation_state(state, inner, inner_optimizer, warm_start_vector, &spectrum);
}

// Theta is not needed, because the state already holds the predictors computed for it. The result
// is the sum of the losses over the samples, not their mean. The individual losses stay in the
// state. When the sum is not finite, value has been written all the same, so the caller must go by
// the returned flag.
bool aloocv_objective::compute_value(optj::point_view, optj::evaluation_state* base, double& value) {
  auto& state = static_cast<aloocv_evaluation_state&>(*base);
  state.loo_loss_vector.resize(target_vector.extent());
  if (!loss_link.compute_value_vector(state.loo_link_workspace.get(), target_vector,
                                      state.loo_predictor_matrix.cview(), state.loo_loss_vector)) {
    return false;
  }
  value = naro::stable_sum_elements(state.loo_loss_vector);
  return basmt::is_finite(value);
}

// Needs a state for which compute_evaluation_state returned true at the same theta. Besides its
// two outputs it leaves the derivatives of the weights and of the predictors in the state. Second
// derivatives are packed by pairs of hyperparameters: k = 3 gives 6 columns.
bool aloocv_objective::compute_gradient_hessian(optj::point_view theta, optj::evaluation_state* base,
                                                optj::gradient_view gradient, optj::hessian_view hessian) {
  auto& state = static_cast<aloocv_evaluation_state&>(*base);
  auto const& inner = static_cast<cost_evaluation_state const&>(*state.inner_state);
  long a = state.x.extent();
  long k = theta.extent();
  long pairs = k * (k + 1) / 2;
  state.weight_gradient_matrix.resize(a, k);
  state.weight_hessian_matrix.resize(a, pairs);
  // The state's derivative arrays are zeroed along with the outputs, because the constraint
  // derivatives read them afterwards. The predictor arrays got their sizes during the evaluation.
  // A region without on weights also ends here, its count being 0.
  if (num_regularized_variables == 0) {
    // No hyperparameter acts on the region's weights: the loss is flat in
    // theta.
    gradient = 0.0;
    for (long j = 0; j < k; ++j)
      for (long i = j; i < k; ++i) hessian(i, j) = 0.0;
    state.weight_gradient_matrix.view() = 0.0;
    state.weight_hessian_matrix.view() = 0.0;
    state.predictor_gradient_array.view() = 0.0;
    state.predictor_hessian_array.view() = 0.0;
    return true;
  }

  auto scope = make_scoped_allocator();
  mdlr::order4_regularizer_terms terms;
  if (!mdlsr::compute_regularizer_terms(terms, scope, regularizer, theta, state.x.cview(), descriptor.variable_indexes,
                                        descriptor.variable_signs)) {
    return false;
  }
  glmalo::value_workspace values;
  values.feature_matrix = region_block.rows.cview();
  values.target_vector = target_vector;
  values.hyperparameter_vector = theta;
  values.weight_vector = state.x.cview();
  // The indexer must go with the feature matrix set above: it numbers the rows of the region's
  // copy, not those of the full matrix.
  values.active_indexer = &indexer;
  values.predictor_matrix = inner.predictor_matrix.cview();
  values.loo_predictor_matrix = state.loo_predictor_matrix.cview();
  values.link_workspace = inner.link_workspace.get();
  values.loo_link_workspace = state.loo_link_workspace.get();
  // By now inner_hessian no longer holds the Hessian: the evaluation factored it in place, with
  // any common-shift curvature added. Its lower triangle is the factor C, and the triangular view
  // keeps readers away from what is left above the diagonal.
  values.cholesky_factor = state.inner_hessian.cview().as<linb::lower_triangular_structure>();
  values.inverse_cholesky_factor = state.inverse_cholesky_factor.cview().as<linb::lower_triangular_structure>();
  values.link_hessian_matrix = inner.derivative2_matrix.cview();
  // May be empty: a regression with more samples than one block keeps no columns of T, and the
  // derivative pass forms them again from the feature rows.
  values.t_half_matrix = &state.t_half_matrix;
  values.leverage_matrix = state.leverage_matrix.cview();
  values.g_factorizations = &state.g_factorizations;
  values.g_solution_matrix = state.g_solution_matrix.cview();
  // Null unless the evaluation worked on sample blocks and found no flat direction; the leverages
  // then came from the factor.
  values.spectrum = state.spectrum;
  values.spectral = state.spectral;
  values.spectral_sums = state.spectral_sums.cview();

  // The derivatives of w and of the predictors land in the state, where the
  // constraint derivatives read them.
  glmalo::gradient_hessian_workspace workspace;
  workspace.regularizer_terms = &terms;
  workspace.predictor_gradient_array = state.predictor_gradient_array.view();
  workspace.predictor_hessian_array = state.predictor_hessian_array.view();
  workspace.weight_gradient_matrix = state.weight_gradient_matrix.view();
  workspace.weight_hessian_matrix = state.weight_hessian_matrix.view();
  if (!glmalo::compute_gradient_hessian_workspace(workspace, scope, loss_link, values)) return false;
  glmalo::compute_gradient_hessian(workspace, gradient, hessian);
  // Turns an overflow or a NaN into a plain failure, as compute_value does, so that the outer
  // optimizer does not step on such numbers.
  return narpty::all_finite(gradient) && narpty::all_finite(hessian);
}

// Makes this state's solution the start of later inner fits, writing through the view into the
// caller's vector. A retired state still has its solution but no inner state: the warm start then
// moves, and no products are kept for it.
void aloocv_objective::rebase(optj::point_view, optj::evaluation_state* base) {
  auto& state = static_cast<aloocv_evaluation_state&>(*base);
  std::copy(state.x.begin(), state.x.end(), warm_start_vector.begin());
  if (state.inner_state != nullptr) {
    keep_start_point_products(start_products, state.x.cview(),
                              static_cast<cost_evaluation_state const&>(*state.inner_state));
  }
}

// Drops everything but the solution and the per-sample losses by assigning a fresh state that
// holds just these two. The factors, the leverages and both link workspaces go, so a retired state
// can no longer serve the derivative or constraint methods, nor a new evaluation, which needs the
// leave-one-out workspace.
void retire_evaluation_state(aloocv_evaluation_state& state) {
  aloocv_evaluation_state kept;
  kept.x = std::move(state.x);
  kept.loo_loss_vector = std::move(state.loo_loss_vector);
  state = std::move(kept);
}

std::int64_t aloocv_objective::num_constraints() const {
  return regularizer.num_constraints() + bookkeeper.num_constraints();
}

// Works from the ordinary predictors of the inner fit, not the leave-one-out ones. It takes the
// full feature_matrix, since the region's copy lacks the rows of features without an on weight and
// numbers its rows differently.
bool aloocv_objective::compute_constraint_value(optj::constraint_value_view values, optj::evaluation_state* base,
                                                optj::point_view theta) const {
  auto& state = static_cast<aloocv_evaluation_state&>(*base);
  auto const& inner = static_cast<cost_evaluation_state const&>(*state.inner_state);
  glmc::value_workspace workspace{feature_matrix, target_vector,           theta, state.x.cview(),
                                  inner.predictor_matrix.cview(), inner.link_workspace.get()};
  return glmc::compute_constraint_value_vector(values, bookkeeper, loss_link, regularizer, workspace);
}

// compute_gradient_hessian must have succeeded on this state at the same theta first. It fills the
// four derivative arrays passed at the end of the workspace; the evaluation alone merely sizes the
// predictor arrays and does not touch the weight matrices.
bool aloocv_objective::compute_constraint_gradient_hessian(optj::constraint_gradient_view gradients,
                                                           optj::constraint_hessian_view hessians,
                                                           optj::evaluation_state* base,
                                                           optj::point_view theta) const {
  auto& state = static_cast<aloocv_evaluation_state&>(*base);
  auto const& inner = static_cast<cost_evaluation_state const&>(*state.inner_state);
  glmc::gradient_hessian_workspace workspace{feature_matrix,
                                             target_vector,
                                             theta,
                                             state.x.cview(),
                                             inner.predictor_matrix.cview(),
                                             inner.link_workspace.get(),
                                             state.weight_gradient_matrix.cview(),
                                             state.weight_hessian_matrix.cview(),
                                             state.predictor_gradient_array.cview(),
                                             state.predictor_hessian_array.cview()};
  return glmc::compute_constraint_gradient_hessian(gradients, hessians, bookkeeper, loss_link, regularizer,
                                                   workspace);
}

} // namespace telka::glmsj
