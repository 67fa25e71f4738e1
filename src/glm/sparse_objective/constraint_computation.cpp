#include "glm/sparse_objective/constraint_computation.hpp"

#include <cmath>
#include <limits>

#include "base/function/function_ref.hpp"
#include "glm/sparse_objective/feature_moments.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmc {

namespace {

// The penalty strength of the off weight with activity hyperparameter r.
double annihilating_value_of(mdlsr::pseudo_regularizer const& regularizer, vector_view theta, long r) {
  return regularizer.compute_annihilating_value(theta(r));
}

// The per-sample terms of the first and second derivatives of g_j with
// respect to theta for the off weights of class c, which are the same for
// every feature of the class:
//   dg/dtheta_a = sum_i X^T[f, i] v_i[a],  v_i[a] = sum_r d2[r, i] deta[r, a, i],
//   d2g/dtheta_a dtheta_b = sum_i X^T[f, i] h_i[(a, b)],
//   h_i[(a, b)] = deta_i^T D3_i deta_i + sum_r d2[r, i] d2eta[r, (a, b), i],
// d2 and D3 being the link's second and third derivatives that involve
// class c. Rows 0 .. k-1 of terms hold v, rows k + pair the packed h.
bool compute_loss_gradient_terms(n_array_view<double, 2> terms, off_gradient_hessian_workspace const& workspace,
                                 mdll::multilinear_loss_link const& link, long klass) {
  auto scope = make_scoped_allocator();
  long active = workspace.predictor_matrix.rows();
  long n = workspace.target_vector.extent();
  long k = workspace.hyperparameter_vector.extent();
  auto d2 = allocate_scoped_array<double, 2>(scope, {active, n});
  auto d3 = allocate_scoped_array<double, 2>(scope, {active * (active + 1) / 2, n});
  if (!link.compute_derivative2_slice_matrix(workspace.link_workspace, workspace.target_vector,
                                             workspace.predictor_matrix, klass, d2) ||
      !link.compute_derivative3_slice_matrix(workspace.link_workspace, workspace.target_vector,
                                             workspace.predictor_matrix, klass, d3)) {
    return false;
  }
  auto const& deta = workspace.predictor_gradient_array;
  auto const& d2eta = workspace.predictor_hessian_array;
  auto curvature = allocate_scoped_array<double, 2>(scope, {k, k});
  // D3_i[r, s], read from its packed column.
  auto d3_entry = [&](long r, long s, long i) {
    return d3(r >= s ? lint::packed_index(active, r, s) : lint::packed_index(active, s, r), i);
  };
  for (long i = 0; i < n; ++i) {
    // deta_i^T D3_i deta_i, the lower triangle: k(k+1)/2 forms of A x A,
    // as plain loops rather than one library call per sample.
    for (long a = 0; a < k; ++a) {
      for (long b = a; b < k; ++b) {
        double form = 0.0;
        for (long r = 0; r < active; ++r) {
          double row = 0.0;
          for (long s = 0; s < active; ++s) row += d3_entry(r, s, i) * deta(s, b, i);
          form += deta(r, a, i) * row;
        }
        curvature(b, a) = form;
      }
    }
    for (long a = 0; a < k; ++a) {
      double s = 0.0;
      for (long r = 0; r < active; ++r) s += d2(r, i) * deta(r, a, i);
      terms(a, i) = s;
      for (long b = a; b < k; ++b) {
        long pair = lint::pair_index(k, a, b);
        double t = curvature(b, a);
        for (long r = 0; r < active; ++r) t += d2(r, i) * d2eta(r, pair, i);
        terms(k + pair, i) = t;
      }
    }
  }
  return true;
}

// The lower (-g) and upper (+g) off constraints' derivatives of the t-th
// listed weight from its loss part, already in the upper ones: the penalty
// strength's derivatives added at its activity hyperparameter r; Hessians
// packed. `sizes` holds, beside each loss part, the sum of its terms'
// magnitudes; `units` the rounding of one unit of them. An entry that
// lies within its rounding bound (those magnitudes and the penalty's
// derivative, times `units`) is set to 0: it is rounding of a
// cancellation, not a derivative. A constraint that vanishes along a face
// of theta (the off twin of an on weight in the other class row of a
// binary softmax, whose margin is -2 beta^2 |w| and exactly 0 at beta = 0
// for every alpha) otherwise gets a derivative along the face of the sign
// of the rounding, and then blocks or allows the steps along it.
void finish_off_derivatives_of(n_array_view<double, 1> lower_gradient, n_array_view<double, 1> upper_gradient,
                               n_array_view<double, 1> lower_hessian, n_array_view<double, 1> upper_hessian,
                               n_array_view<double const, 1> sizes, double units,
                               off_gradient_hessian_workspace const& workspace,
                               mdlsr::pseudo_regularizer const& regularizer, long t) {
  long k = workspace.hyperparameter_vector.extent();
  long pairs = k * (k + 1) / 2;
  lower_gradient = -upper_gradient;
  lower_hessian = -upper_hessian;
  long r = workspace.hyperparameter_index_vector(t);
  double h = workspace.hyperparameter_vector(r);
  double d1 = regularizer.compute_annihilating_derivative1(h);
  double d2 = regularizer.compute_annihilating_derivative2(h);
  long diagonal = lint::pair_index(k, r, r);
  lower_gradient(r) += d1;
  upper_gradient(r) += d1;
  lower_hessian(diagonal) += d2;
  upper_hessian(diagonal) += d2;
  auto clear = [&](double& lower, double& upper, double bound) {
    if (std::fabs(lower) <= bound) lower = 0.0;
    if (std::fabs(upper) <= bound) upper = 0.0;
  };
  for (long a = 0; a < k; ++a)
    clear(lower_gradient(a), upper_gradient(a), units * (sizes(a) + (a == r ? std::fabs(d1) : 0.0)));
  for (long pair = 0; pair < pairs; ++pair)
    clear(lower_hessian(pair), upper_hessian(pair),
          units * (sizes(k + pair) + (pair == diagonal ? std::fabs(d2) : 0.0)));
}

// A symmetric k x k matrix, both triangles, from its packed pairs.
void unpack_pairs(n_array_view<double const, 1> packed, n_array_view<double, 2> out) {
  long k = out.rows();
  for (long a = 0; a < k; ++a) {
    for (long b = a; b < k; ++b) {
      double v = packed(lint::pair_index(k, a, b));
      out(a, b) = v;
      out(b, a) = v;
    }
  }
}

} // namespace

void compute_variable_associations(n_array_view<long, 1> hyperparameter_indexes, n_array_view<long, 1> features,
                                   n_array_view<long, 1> classes, index_view weights, long class_variable_count,
                                   mdlsr::pseudo_regularizer const& regularizer) {
  for (long t = 0; t < weights.extent(); ++t) {
    long j = weights(t);
    hyperparameter_indexes(t) = regularizer.get_activity_hyperparameter_index_of(j);
    features(t) = j % class_variable_count;
    classes(t) = j / class_variable_count;
  }
}

void compute_on_value_vector(n_array_view<double, 1> out, vector_view w, sign_view signs) {
  long t = 0;
  for (long i = 0; i < signs.extent(); ++i) {
    if (signs(i) != 0) out(t++) = signs(i) * w(i);
  }
}

void compute_on_gradient_hessian(n_array_view<double, 2> gradients, n_array_view<double, 3> hessians,
                                 n_array_view<double const, 2> weight_gradient,
                                 n_array_view<double const, 2> weight_hessian, sign_view signs) {
  long k = gradients.rows();
  long t = 0;
  for (long i = 0; i < signs.extent(); ++i) {
    if (signs(i) == 0) continue;
    double s = signs(i);
    for (long a = 0; a < k; ++a) gradients(a, t) = s * weight_gradient(i, a);
    // Consumers read the lower triangle; the upper one mirrors it so that
    // the whole slice is defined.
    for (long a = 0; a < k; ++a) {
      for (long l = a; l < k; ++l) {
        double v = s * weight_hessian(i, lint::pair_index(k, a, l));
        hessians(l, a, t) = v;
        hessians(a, l, t) = v;
      }
    }
    ++t;
  }
}

namespace {

// Hands (t, lambda_t, g_t) of each listed off weight to store; false when a
// loss-link slice fails. The weights of one class in a row share one slice
// of the link's derivatives; each gradient is a dot over the samples, left
// to right, with the weight's feature read from the request's matrix.
bool for_each_off_penalty_and_gradient(off_value_workspace const& workspace, mdll::multilinear_loss_link const& link,
                                       mdlsr::pseudo_regularizer const& regularizer,
                                       basf::function_ref<void(long, double, double)> store) {
  auto scope = make_scoped_allocator();
  long count = workspace.feature_index_vector.extent();
  auto slice = allocate_scoped_array<double, 1>(scope, workspace.target_vector.extents());
  auto gradients = allocate_scoped_array<double, 1>(scope, {count});
  auto const& x = workspace.feature_matrix;
  auto const& features = workspace.feature_index_vector;
  for (long first = 0; first < count;) {
    long klass = workspace.class_index_vector(first);
    long end = first + 1;
    while (end < count && workspace.class_index_vector(end) == klass) ++end;
    if (!link.compute_derivative1_slice_vector(workspace.link_workspace, workspace.target_vector,
                                               workspace.predictor_matrix, klass, slice)) {
      return false;
    }
    long t = first;
    for (; t + 1 < end; t += 2) normalized_dot_pair(x, features(t), features(t + 1), slice, gradients(t), gradients(t + 1));
    if (t < end) gradients(t) = normalized_dot(x, features(t), slice);
    first = end;
  }
  for (long t = 0; t < count; ++t) {
    double lambda =
        annihilating_value_of(regularizer, workspace.hyperparameter_vector, workspace.hyperparameter_index_vector(t));
    store(t, lambda, gradients(t));
  }
  return true;
}

} // namespace

bool compute_off_value_vector(n_array_view<double, 1> lower, n_array_view<double, 1> upper,
                              off_value_workspace const& workspace, mdll::multilinear_loss_link const& link,
                              mdlsr::pseudo_regularizer const& regularizer) {
  return for_each_off_penalty_and_gradient(workspace, link, regularizer, [&](long t, double lambda, double g) {
    lower(t) = lambda - g;
    upper(t) = lambda + g;
  });
}

bool compute_off_abs_delta_vector(n_array_view<double, 1> out, off_value_workspace const& workspace,
                                  mdll::multilinear_loss_link const& link,
                                  mdlsr::pseudo_regularizer const& regularizer) {
  return for_each_off_penalty_and_gradient(workspace, link, regularizer,
                                           [&](long t, double lambda, double g) { out(t) = lambda - std::abs(g); });
}

bool compute_off_gradient_hessian(n_array_view<double, 2> lower_gradients, n_array_view<double, 2> upper_gradients,
                                  n_array_view<double, 2> lower_hessians, n_array_view<double, 2> upper_hessians,
                                  off_gradient_hessian_workspace const& workspace,
                                  mdll::multilinear_loss_link const& link,
                                  mdlsr::pseudo_regularizer const& regularizer) {
  auto scope = make_scoped_allocator();
  long count = workspace.feature_index_vector.extent();
  long n = workspace.target_vector.extent();
  long k = workspace.hyperparameter_vector.extent();
  long pairs = k * (k + 1) / 2;
  auto terms = allocate_scoped_array<double, 2>(scope, {k + pairs, n});
  auto sizes = allocate_scoped_array<double, 2>(scope, {k + pairs, count});
  auto const& x = workspace.feature_matrix;
  auto const& features = workspace.feature_index_vector;
  // The weights of one class in a row share one set of per-sample terms;
  // each weight's sums run left to right over the samples, beside the sums
  // of their terms' magnitudes.
  for (long first = 0; first < count;) {
    long klass = workspace.class_index_vector(first);
    long end = first + 1;
    while (end < count && workspace.class_index_vector(end) == klass) ++end;
    if (!compute_loss_gradient_terms(terms, workspace, link, klass)) return false;
    for (long t = first; t < end; ++t) {
      upper_gradients.column(t) = 0.0;
      upper_hessians.column(t) = 0.0;
      sizes.column(t) = 0.0;
    }
    for (long t = first; t < end && workspace.predictor_matrix.rows() > 0; ++t) {
      for_each_normalized_value(x, features(t), [&](long s, double xi) {
        for (long a = 0; a < k; ++a) {
          upper_gradients(a, t) += xi * terms(a, s);
          sizes(a, t) += std::fabs(xi * terms(a, s));
        }
        for (long pair = 0; pair < pairs; ++pair) {
          upper_hessians(pair, t) += xi * terms(k + pair, s);
          sizes(k + pair, t) += std::fabs(xi * terms(k + pair, s));
        }
      });
    }
    first = end;
  }
  // Each loss part is a sum of n products, each term carrying the
  // rounding of the solve behind the predictors' derivatives (the inner
  // Hessian's factor, of order a <= A p', p' the feature rows) and of its
  // own short sums over the A active rows and the k hyperparameters:
  // (n + A p' + A + k) units of 2^-52 of the magnitudes, taken twice over.
  long active = workspace.predictor_matrix.rows();
  long order = active * workspace.feature_matrix.rows();
  double units = 2.0 * static_cast<double>(n + order + active + k) * std::numeric_limits<double>::epsilon();
  for (long t = 0; t < count; ++t) {
    finish_off_derivatives_of(lower_gradients.column(t), upper_gradients.column(t), lower_hessians.column(t),
                              upper_hessians.column(t), n_array_view<double const, 2>(sizes).column(t), units, workspace, regularizer, t);
  }
  return true;
}

bool compute_off_gradient_hessian(n_array_view<double, 2> lower_gradients, n_array_view<double, 2> upper_gradients,
                                  n_array_view<double, 3> lower_hessians, n_array_view<double, 3> upper_hessians,
                                  off_gradient_hessian_workspace const& workspace,
                                  mdll::multilinear_loss_link const& link,
                                  mdlsr::pseudo_regularizer const& regularizer) {
  auto scope = make_scoped_allocator();
  long k = workspace.hyperparameter_vector.extent();
  long count = workspace.feature_index_vector.extent();
  auto lower_packed = allocate_scoped_array<double, 2>(scope, {k * (k + 1) / 2, count});
  auto upper_packed = allocate_scoped_array<double, 2>(scope, {k * (k + 1) / 2, count});
  if (!compute_off_gradient_hessian(lower_gradients, upper_gradients, lower_packed, upper_packed, workspace, link,
                                    regularizer)) {
    return false;
  }
  for (long t = 0; t < count; ++t) {
    unpack_pairs(lower_packed.column(t), lower_hessians.slice(t));
    unpack_pairs(upper_packed.column(t), upper_hessians.slice(t));
  }
  return true;
}

namespace {

// The latent values of the listed weights from the moments, g_f = 2 (sum_j
// G[f, f_j] w_j - (X y)_f), where they lie at 0 or above by more than their
// bound; the positions of the others into `pass`, whose count is returned.
// The bound on |g_f - g'_f|, g'_f the pass's value, follows from the
// rounding of both: each of G[f, f_j], (X y)_f and the pass's dot is a sum of
// n products with an error of at most n u times the sum of their magnitudes,
// which Cauchy-Schwarz bounds by |x_f| |x_j|, |x_f| |y| and |x_f| |d| (d the
// loss derivatives, |d| <= 2 (sum_j |w_j| |x_j| + |y|)); the predictors and
// the sum over the a on weights add a u each. So
//   |g_f - g'_f| <= 4 (n + a + 2) u |x_f| (sum_j |w_j| |x_j| + |y|),
// taken here twice over.
long screen_latent_values_by_moments(n_array_view<double, 1> out, n_array_view<long, 1> pass,
                                     latent_off_value_workspace const& workspace,
                                     constraint_bookkeeper const& bookkeeper,
                                     mdlsr::pseudo_regularizer const& regularizer, index_view hyperparameter_indexes,
                                     index_view features) {
  auto const& moments = *workspace.feature_matrix.moments;
  auto on = bookkeeper.on_constraint_vector();
  auto w = workspace.weight_vector;
  long p = workspace.feature_matrix.rows();
  long a = on.extent();
  long n = workspace.target_vector.extent();
  double size = moments.target_norm;
  for (long j = 0; j < a; ++j) {
    long g = on(j) % p;
    size += std::abs(w(j)) * std::sqrt(moments.gram(g, g));
  }
  double units = 8.0 * static_cast<double>(n + a + 2) * std::numeric_limits<double>::epsilon();
  long count = 0;
  for (long t = 0; t < features.extent(); ++t) {
    long f = features(t);
    double sum = 0.0;
    for (long j = 0; j < a; ++j) sum += gram_entry(moments, f, on(j) % p) * w(j);
    double gradient = 2.0 * (sum - moments.target_products(f));
    double value = annihilating_value_of(regularizer, workspace.hyperparameter_vector, hyperparameter_indexes(t)) -
                   std::abs(gradient);
    double bound = units * std::sqrt(moments.gram(f, f)) * size;
    if (value - bound >= 0.0) {
      out(t) = value;
    } else {
      pass(count++) = t;
    }
  }
  return count;
}

} // namespace

bool compute_latent_off_abs_delta_vector(n_array_view<double, 1> out, latent_off_value_workspace const& workspace,
                                         constraint_bookkeeper const& bookkeeper,
                                         mdll::multilinear_loss_link const& link,
                                         mdlsr::pseudo_regularizer const& regularizer) {
  auto scope = make_scoped_allocator();
  auto latent = bookkeeper.inactive_off_constraint_vector();
  auto r = allocate_scoped_array<long, 1>(scope, latent.extents());
  auto f = allocate_scoped_array<long, 1>(scope, latent.extents());
  auto c = allocate_scoped_array<long, 1>(scope, latent.extents());
  compute_variable_associations(r, f, c, latent, workspace.feature_matrix.rows(), regularizer);
  bool screens = workspace.feature_matrix.moments != nullptr &&
                 workspace.weight_vector.extent() == bookkeeper.on_constraint_vector().extent();
  if (!screens) {
    off_value_workspace off{workspace.feature_matrix, workspace.target_vector, workspace.hyperparameter_vector,
                            workspace.predictor_matrix, workspace.link_workspace, r, f, c};
    return compute_off_abs_delta_vector(out, off, link, regularizer);
  }
  auto pass = allocate_scoped_array<long, 1>(scope, latent.extents());
  long count = screen_latent_values_by_moments(out, pass, workspace, bookkeeper, regularizer, r, f);
  if (count == 0) return true;
  // The pass over the samples for the rest, in their order.
  auto pr = allocate_scoped_array<long, 1>(scope, {count});
  auto pf = allocate_scoped_array<long, 1>(scope, {count});
  auto pc = allocate_scoped_array<long, 1>(scope, {count});
  auto values = allocate_scoped_array<double, 1>(scope, {count});
  for (long t = 0; t < count; ++t) {
    pr(t) = r(pass(t));
    pf(t) = f(pass(t));
    pc(t) = c(pass(t));
  }
  off_value_workspace off{workspace.feature_matrix, workspace.target_vector, workspace.hyperparameter_vector,
                          workspace.predictor_matrix, workspace.link_workspace, pr, pf, pc};
  if (!compute_off_abs_delta_vector(values, off, link, regularizer)) return false;
  for (long t = 0; t < count; ++t) out(pass(t)) = values(t);
  return true;
}

bool compute_constraint_value_vector(n_array_view<double, 1> out, constraint_bookkeeper const& bookkeeper,
                                     mdll::multilinear_loss_link const& link,
                                     mdlsr::pseudo_regularizer const& regularizer, value_workspace const& workspace) {
  auto scope = make_scoped_allocator();
  long regularizer_count = regularizer.num_constraints();
  long signed_on = bookkeeper.num_signed_on();
  long off_count = bookkeeper.num_active_off();
  regularizer.compute_constraint_value(out.segment(0, regularizer_count), workspace.hyperparameter_vector);
  compute_on_value_vector(out.segment(regularizer_count, signed_on), workspace.weight_vector,
                          bookkeeper.on_constraint_sign_vector());

  auto off = bookkeeper.active_off_constraint_vector();
  auto r = allocate_scoped_array<long, 1>(scope, off.extents());
  auto f = allocate_scoped_array<long, 1>(scope, off.extents());
  auto c = allocate_scoped_array<long, 1>(scope, off.extents());
  compute_variable_associations(r, f, c, off, workspace.feature_matrix.rows(), regularizer);
  off_value_workspace off_workspace{workspace.feature_matrix, workspace.target_vector,
                                    workspace.hyperparameter_vector, workspace.predictor_matrix,
                                    workspace.link_workspace, r, f, c};
  long lower = regularizer_count + signed_on;
  return compute_off_value_vector(out.segment(lower, off_count), out.segment(lower + off_count, off_count),
                                  off_workspace, link, regularizer);
}

bool compute_constraint_gradient_hessian(n_array_view<double, 2> gradients, n_array_view<double, 3> hessians,
                                         constraint_bookkeeper const& bookkeeper,
                                         mdll::multilinear_loss_link const& link,
                                         mdlsr::pseudo_regularizer const& regularizer,
                                         gradient_hessian_workspace const& workspace) {
  auto scope = make_scoped_allocator();
  long k = workspace.hyperparameter_vector.extent();
  long regularizer_count = regularizer.num_constraints();
  long signed_on = bookkeeper.num_signed_on();
  long off_count = bookkeeper.num_active_off();
  // The constraints from the j-th on: their gradient columns and Hessian slices.
  auto gradient_block = [&](long j, long count) { return gradients.columns(j, count); };
  auto hessian_block = [&](long j, long count) {
    return n_array_view<double, 3>(hessians.data() + j * k * k, k, k, count);
  };

  regularizer.compute_constraint_gradient(gradient_block(0, regularizer_count), workspace.hyperparameter_vector);
  regularizer.compute_constraint_hessian(hessian_block(0, regularizer_count), workspace.hyperparameter_vector);
  compute_on_gradient_hessian(gradient_block(regularizer_count, signed_on), hessian_block(regularizer_count, signed_on),
                              workspace.weight_gradient_matrix, workspace.weight_hessian_matrix,
                              bookkeeper.on_constraint_sign_vector());

  auto off = bookkeeper.active_off_constraint_vector();
  auto r = allocate_scoped_array<long, 1>(scope, off.extents());
  auto f = allocate_scoped_array<long, 1>(scope, off.extents());
  auto c = allocate_scoped_array<long, 1>(scope, off.extents());
  compute_variable_associations(r, f, c, off, workspace.feature_matrix.rows(), regularizer);
  off_gradient_hessian_workspace off_workspace{workspace.feature_matrix,      workspace.target_vector,
                                               workspace.hyperparameter_vector, workspace.predictor_matrix,
                                               workspace.link_workspace,    r,
                                               f,                           c,
                                               workspace.predictor_gradient_array,
                                               workspace.predictor_hessian_array};
  long lower = regularizer_count + signed_on;
  return compute_off_gradient_hessian(gradient_block(lower, off_count), gradient_block(lower + off_count, off_count),
                                      hessian_block(lower, off_count), hessian_block(lower + off_count, off_count),
                                      off_workspace, link, regularizer);
}

} // namespace telka::glmc
