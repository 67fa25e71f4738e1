/*
 * Evaluates the regularized loss of a region's on weights, with its gradient and Hessian, and
 * reads and writes the objective as an archive record. compute_evaluation_state has to run first
 * at a point: it fills the predictors and the link workspace that compute_value, compute_gradient
 * and compute_hessian then read from the same state. Two optional caches, start and gram, replace
 * products with the features when they apply. The evaluations report failure by returning false,
 * whereas an inconsistent archive throws.
 */
#include "glm/sparse_objective/cost_objective.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "base/math/floating_point.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/sparse_weight_matrix.hpp"
#include "glm/algorithm/symmetric_patchwork_matrix.hpp"
#include "glm/sparse_objective/active_row_products.hpp"
#include "linear_algebra/product/product.hpp"
#include "model/regularizer/regularizer_status.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "n_array/type/scoped_array.hpp"
#include "serialization/binary/n_array_codec.hpp"
#include "serialization/binary/pointer_codec.hpp"
#include "serialization/binary/serialization_error.hpp"
#include "serialization/binary/vclass_archiver_registry.hpp"

namespace telka::glmsj {

namespace {

// The bool exists only so that the registration runs during static initialization; its value is
// not read here.
bool const registered = srzb::register_vclass_archiver<optj::objective, cost_objective>(cost_objective_class_id);

using mdlr::regularizer_status::computed;

// Calls run(c, first, count) for each active class c with its on weights
// first .. first + count - 1 (the weights are sorted, so each class's are
// consecutive).
template <class Run>
void for_each_class_run(active_variable_descriptor const& descriptor, Run&& run) {
  auto const& classes = descriptor.active_class_indexes;
  long a = classes.extent();
  // No increment here: first jumps to the end of each run. Classes 0, 0, 2 give run(0, 0, 2) and
  // then run(2, 2, 1); an empty descriptor gives no call.
  for (long first = 0; first < a;) {
    long end = first + 1;
    while (end < a && classes(end) == classes(first)) ++end;
    run(classes(first), first, end - first);
    first = end;
  }
}

// The columns of the features that one product of the loss Hessian scales
// at once: about 2^19 doubles (4 MiB), at least 16.
long hessian_block_columns(long rows) { return std::max(16L, (1L << 19) / std::max(1L, rows)); }

// H = X diag(d2) X^T (lower triangle) over the weights' own rows of a
// regression: one symmetric product per block of columns, each
// block scaled into scratch of its own, so that no scaled copy of all of X
// is made.
void compute_dense_row_loss_hessian(n_array_view<double const, 2> x, double const* d2, optj::hessian_view hessian) {
  long a = x.rows(), n = x.columns();
  // Returns without writing to hessian, so callers zero it beforehand to get a zero matrix for an
  // empty product.
  if (a == 0 || n == 0) return;
  // With 1000 rows a block has 524288 / 1000 = 524 columns; with 100000 rows the quotient 5 is
  // raised to 16. The cap at n keeps the scratch no larger than x.
  long block = std::min(n, hessian_block_columns(a));
  auto scope = make_scoped_allocator();
  auto scaled = allocate_scoped_array<double, 2>(scope, {a, block});
  for (long first = 0; first < n; first += block) {
    long count = std::min(block, n - first);
    // Columns lie one after another, a doubles each, so column number first begins at first * a.
    n_array_view<double const, 2> columns(x.data() + first * a, a, count);
    n_array_view<double, 2> weighted(scaled.data(), a, count);
    for (long s = 0; s < count; ++s) {
      double w = d2[first + s];
      for (long r = 0; r < a; ++r) weighted(r, s) = columns(r, s) * w;
    }
    // The first block overwrites hessian (factor 0.0) and the later ones add to it (factor 1.0).
    // With n = 1000 and blocks of 524, the second call adds the remaining 476 columns.
    linp::inplace_product(hessian, 1.0, columns, linb::transpose(n_array_view<double const, 2>(weighted)),
                          first == 0 ? 0.0 : 1.0);
  }
}

// The curvature that every sample has, or NaN: d2 holds the second
// derivatives of one predictor row, one per sample.
double common_curvature(n_array_subview<double const, 1> d2) {
  // NaN doubles as the answer "not common", so the caller needs a single finiteness test to choose
  // its path. No samples, differing values and a NaN among the derivatives all end there. The
  // comparison is exact, because a nearly equal curvature would change the resulting numbers.
  long n = d2.extent();
  if (n == 0) return std::nan("");
  for (long s = 1; s < n; ++s)
    if (d2(s) != d2(0)) return std::nan("");
  return d2(0);
}

// H = c X X^T from the region's Gram matrix, formed here on first use.
void compute_gram_loss_hessian(region_gram& gram, n_array_view<double const, 2> x, double c,
                               optj::hessian_view hessian) {
  form_region_gram(gram, x);
  long a = x.rows();
  // Only entries with i >= j are written, matching the triangle that the Gram matrix holds.
  for (long j = 0; j < a; ++j)
    for (long i = j; i < a; ++i) hessian(i, j) = c * gram.matrix(i, j);
}

} // namespace

void form_region_gram(region_gram& gram, n_array_view<double const, 2> x) {
  // A formed gram is returned without comparing it to x, so one region_gram must only ever be used
  // with one set of rows. Another set needs a gram with formed still false.
  if (gram.formed) return;
  long a = x.rows(), n = x.columns();
  gram.matrix.resize(shape<2>{a, a});
  // Needed when x has no samples: the product below then writes nothing, and the Gram matrix has
  // to be zero.
  gram.matrix.view() = 0.0;
  auto scope = make_scoped_allocator();
  auto ones = allocate_scoped_array<double, 1>(scope, {n});
  // Unit curvatures turn X diag(d2) X^T into X X^T, so the blocked product above serves here too.
  ones = 1.0;
  compute_dense_row_loss_hessian(x, ones.data(), gram.matrix.view());
  // Set last, so that an exception from an allocation or the product leaves the gram marked as not
  // formed.
  gram.formed = true;
}

namespace {

// Compares bit patterns rather than values: 0.0 and -0.0 count as different points, and a NaN
// matches itself if its bits are the same. Cached products are thus reused only for exactly the
// input that produced them. Two empty points are equal.
bool same_point(n_array_view<double const, 1> a, n_array_view<double const, 1> b) {
  return a.extent() == b.extent() && std::equal(a.begin(), a.end(), b.begin(), [](double u, double v) {
           return std::bit_cast<std::uint64_t>(u) == std::bit_cast<std::uint64_t>(v);
         });
}

} // namespace

void aim_start_point_products(start_point_products& start, n_array_view<double const, 1> x) {
  if (same_point(start.x.cview(), x)) return;
  start.x.resize(x.extent());
  std::copy(x.begin(), x.end(), start.x.begin());
  // The flags alone decide whether the products may be read; the arrays keep their old contents
  // until they are filled again.
  start.has_predictors = false;
  start.has_loss_gradient = false;
}

// The state must have been evaluated at x, which is not checked here. The two products are taken
// independently: compute_evaluation_state stores the predictors before a gradient exists, and a
// later call from compute_gradient adds the loss gradient. Whatever is already held is left alone.
void keep_start_point_products(start_point_products& start, n_array_view<double const, 1> x,
                               cost_evaluation_state const& state) {
  aim_start_point_products(start, x);
  if (!start.has_predictors) {
    start.predictor_matrix.resize(state.predictor_matrix.rows(), state.predictor_matrix.columns());
    start.predictor_matrix.view().assign(state.predictor_matrix.cview());
    start.has_predictors = true;
  }
  if (!start.has_loss_gradient && state.loss_gradient_formed) {
    start.loss_gradient.resize(state.loss_gradient.extent());
    start.loss_gradient.view().assign(state.loss_gradient.cview());
    start.has_loss_gradient = true;
  }
}

// The link, the regularizer and the descriptor are kept by address, so they have to outlive the
// objective.
cost_objective::cost_objective(mdll::multilinear_loss_link const& link, mdlsr::pseudo_regularizer const& regularizer,
                               n_array_view<double const, 2> feature_matrix,
                               n_array_view<double const, 1> target_vector,
                               active_variable_descriptor const& descriptor,
                               n_array_view<double const, 1> hyperparameter_vector)
    : detail::cost_objective_data{&link, &regularizer, feature_matrix, target_vector, &descriptor,
                                  hyperparameter_vector} {}

cost_objective::~cost_objective() = default;

std::unique_ptr<optj::evaluation_state> cost_objective::make_evaluation_state() const {
  auto state = std::make_unique<cost_evaluation_state>();
  state->link_workspace = loss_link->make_workspace(target_vector.extent());
  return state;
}

// The state must come from make_evaluation_state, since the cast is unchecked. It can be reused
// from point to point, as the matrix is resized and refilled on each call.
bool cost_objective::compute_evaluation_state(optj::point_view x, optj::evaluation_state* base) const {
  auto& state = static_cast<cost_evaluation_state&>(*base);
  long classes = descriptor->active_classes.extent();
  long n = feature_matrix.columns();
  state.predictor_matrix.resize(classes, n);
  // A gradient left from an earlier point must not count for x: keep_start_point_products would
  // otherwise store it as the loss gradient of the start point.
  state.loss_gradient_formed = false;
  bool at_start = start != nullptr && same_point(start->x.cview(), x);
  if (at_start && start->has_predictors) {
    state.predictor_matrix.view().assign(start->predictor_matrix.cview());
  } else if (x.extent() == 0) {
    // No weight on: every predictor is 0, and no product is needed.
    state.predictor_matrix.view() = 0.0;
  } else if (takes_dense_row_products(*descriptor, feature_matrix.rows())) {
    // eta[c, :] = x_c^T X_c over the rows of class c's weights.
    for_each_class_run(*descriptor, [&](long c, long first, long count) {
      // Row i of the features belongs to weight i on this path. A run with first = 3 and count = 2
      // combines rows 3 and 4 with x(3) and x(4), and the factor 0.0 overwrites the predictor row.
      linp::inplace_product(state.predictor_matrix.view().row(c), 1.0,
                            linb::transpose(feature_matrix.block(first, 0, count, n)), x.segment(first, count), 0.0);
    });
  } else {
    auto scope = make_scoped_allocator();
    auto weights = glma::make_sparse_weight_matrix(scope, classes, feature_matrix.rows(),
                                                   descriptor->indexer->active_index_vector, x);
    linp::inplace_product(state.predictor_matrix.view(), 1.0, weights, feature_matrix, 0.0);
  }
  // Fills start only if it already describes x. Evaluations at other points leave it untouched, so
  // the caller has to aim it beforehand.
  if (at_start && !start->has_predictors) keep_start_point_products(*start, x, state);
  return loss_link->compute_workspace(state.predictor_matrix.cview(), descriptor->active_classes,
                                      state.link_workspace.get());
}

bool cost_objective::compute_value(optj::point_view x, optj::evaluation_state* base, double& value) {
  auto& state = static_cast<cost_evaluation_state&>(*base);
  auto scope = make_scoped_allocator();
  auto losses = allocate_scoped_array<double, 1>(scope, target_vector.extents());
  if (!loss_link->compute_value_vector(state.link_workspace.get(), target_vector, state.predictor_matrix.cview(),
                                       losses)) {
    return false;
  }
  double penalty = 0.0;
  if (!regularizer->compute_value(penalty, hyperparameter_vector, x, descriptor->variable_indexes,
                                  descriptor->variable_signs)) {
    return false;
  }
  // The loss has one term per sample, hence the stable summation; the penalty is a single number
  // added afterwards.
  value = naro::stable_sum_elements(losses) + penalty;
  // An overflow or NaN is reported as a failure, although value has been written by then.
  return basmt::is_finite(value);
}

bool cost_objective::compute_gradient(optj::point_view x, optj::evaluation_state* base, optj::gradient_view gradient) {
  auto& state = static_cast<cost_evaluation_state&>(*base);
  long classes = descriptor->active_classes.extent();
  long p = feature_matrix.rows();
  state.derivative1_matrix.resize(classes, target_vector.extent());
  if (!loss_link->compute_derivative1_matrix(state.link_workspace.get(), target_vector,
                                             state.predictor_matrix.cview(), state.derivative1_matrix)) {
    return false;
  }
  // gradient[i] = sum over s of X[f_i, s] d1[c_i, s].
  auto d1 = state.derivative1_matrix.cview();
  long n = target_vector.extent();
  // Bitwise equality with the start point is required, as for the predictors, and the loss
  // gradient must have been stored already.
  bool at_start = start != nullptr && start->has_loss_gradient && same_point(start->x.cview(), x);
  if (at_start) {
    gradient.assign(start->loss_gradient.cview());
  } else if (takes_dense_row_products(*descriptor, p)) {
    for_each_class_run(*descriptor, [&](long c, long first, long count) {
      linp::inplace_product(gradient.segment(first, count), 1.0, feature_matrix.block(first, 0, count, n), d1.row(c),
                            0.0);
    });
  } else {
    auto const& numbers = descriptor->indexer->active_index_vector;
    for (long i = 0; i < x.extent(); ++i) {
      // An index number is class * p + row: with p = 5, number 13 means row 3 of class 2. The row
      // of d1 comes from active_class_indexes instead, because d1 has rows for the active classes
      // only; with active classes 0 and 2, class 2 is row 1.
      gradient(i) = lino::dot(feature_matrix.row(numbers(i) % p), d1.row(descriptor->active_class_indexes(i)));
    }
  }
  state.loss_gradient.resize(x.extent());
  // Copied before the penalty is added. The penalty depends on the hyperparameters, so a copy
  // taken later could not be shared between fits with different ones.
  state.loss_gradient.view().assign(gradient);
  state.loss_gradient_formed = true;
  if (start != nullptr && !start->has_loss_gradient && same_point(start->x.cview(), x)) {
    keep_start_point_products(*start, x, state);
  }
  auto scope = make_scoped_allocator();
  auto penalty = allocate_scoped_array<double, 1>(scope, x.extents());
  if (regularizer->compute_grad1_weight_vector(penalty, hyperparameter_vector, x, descriptor->variable_indexes,
                                               descriptor->variable_signs) != computed) {
    return false;
  }
  gradient += penalty;
  return narpty::all_finite(gradient);
}

bool cost_objective::compute_hessian(optj::point_view x, optj::evaluation_state* base, optj::hessian_view hessian) {
  auto& state = static_cast<cost_evaluation_state&>(*base);
  long classes = descriptor->active_classes.extent();
  state.derivative2_matrix.resize(lint::packed_size(classes), target_vector.extent());
  if (!loss_link->compute_derivative2_matrix(state.link_workspace.get(), target_vector,
                                             state.predictor_matrix.cview(), state.derivative2_matrix)) {
    return false;
  }
  // Gives a zero loss part where the dense product returns early for want of weights or samples.
  hessian = 0.0;
  if (takes_sample_blocks(*loss_link, *descriptor, feature_matrix.rows())) {
    // One predictor row: its packed second derivatives are one per sample.
    double c = common_curvature(state.derivative2_matrix.cview().row(0));
    // Without a gram, or with curvatures that differ between samples, the product over the samples
    // is taken instead. A common curvature of 2 makes the loss Hessian twice the Gram matrix.
    if (gram != nullptr && basmt::is_finite(c)) {
      compute_gram_loss_hessian(*gram, feature_matrix, c, hessian);
    } else {
      // The packed matrix has a single row here, so its data can be read directly as one second
      // derivative per sample.
      compute_dense_row_loss_hessian(feature_matrix, state.derivative2_matrix.data(), hessian);
    }
  } else {
    glma::compute_symmetric_patchwork_matrix(feature_matrix, descriptor->indexer, state.derivative2_matrix.cview(),
                                             hessian);
  }
  auto scope = make_scoped_allocator();
  auto diagonal = allocate_scoped_array<double, 1>(scope, x.extents());
  if (regularizer->compute_grad2_weight_vector(diagonal, hyperparameter_vector, x, descriptor->variable_indexes,
                                               descriptor->variable_signs) != computed) {
    return false;
  }
  // The regularizer contributes second derivatives on the diagonal only, so the off-diagonal
  // entries come from the loss alone.
  for (long i = 0; i < x.extent(); ++i) hessian(i, i) += diagonal(i);
  return narpty::all_finite(hessian);
}

namespace {

// An archive can say anything: the objective read from one is used only
// when every part agrees with every other, so that no evaluation reads
// outside an array.
void check_consistency(detail::cost_objective_data const& data) {
  auto const& d = *data.descriptor;
  auto const& indexer = *d.indexer;
  long a = d.variable_indexes.extent();
  long p = data.feature_matrix.rows();
  long classes = data.loss_link->domain_extent();
  // The order of the tests matters: classes > 0 is checked before the remainder by classes is
  // taken, so a record with no classes is rejected without a division by zero.
  bool consistent = d.variable_signs.extent() == a && d.active_class_indexes.extent() == a &&
                    indexer.active_index_vector.extent() == a && indexer.class_variable_count == p &&
                    indexer.class_count == classes && classes > 0 &&
                    data.regularizer->domain_extent() % classes == 0 &&
                    data.target_vector.extent() == data.feature_matrix.columns() &&
                    data.hyperparameter_vector.extent() == data.regularizer->num_hyperparameters() &&
                    indexer.num_active_classes() == d.active_classes.extent();
  // The weight numbers are the regularizer's; the indexer's numbers name the
  // feature rows the weights read, in the same classes.
  long weights_per_class = consistent ? data.regularizer->domain_extent() / classes : 1;
  // Both numberings must name the same class. With 3 classes, p = 4 and a regularizer domain of 15
  // (5 weights per class), weight 11 is in class 11 / 5 = 2 and index 9 in class 9 / 4 = 2, so
  // active_classes(c) has to be 2. The range tests come first, so that a zero p or zero weights
  // per class fails before it could be a divisor.
  for (long i = 0; consistent && i < a; ++i) {
    long j = d.variable_indexes(i);
    long r = indexer.active_index_vector(i);
    long c = d.active_class_indexes(i);
    consistent = j >= 0 && j < data.regularizer->domain_extent() && r >= 0 && r < classes * p && c >= 0 &&
                 c < d.active_classes.extent() && d.active_classes(c) == j / weights_per_class &&
                 d.active_classes(c) == r / p;
  }
  if (!consistent) throw srzb::serialization_error();
}

} // namespace

srzb::writer& operator&(srzb::writer& sink, cost_objective const& objective) {
  return srzb::detail::serialize_aggregate_impl(sink, static_cast<detail::cost_objective_data const&>(objective));
}

srzb::reader& operator&(srzb::reader& source, cost_objective& objective) {
  auto& data = static_cast<detail::cost_objective_data&>(objective);
  // The record is read straight into the objective and checked afterwards, so after an exception
  // the objective may hold rejected data and must not be evaluated.
  srzb::detail::serialize_aggregate_impl(source, data);
  check_consistency(data);
  return source;
}

} // namespace telka::glmsj
