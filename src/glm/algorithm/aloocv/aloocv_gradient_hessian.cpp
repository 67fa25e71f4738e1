/*
 * Differentiates the ALO-CV loss twice over the hyperparameters, one stage feeding the next. The
 * workspace stage first solves for the weight gradient, multiplies it by the features to get the
 * predictor gradient, and from there fills the derivatives of the link Hessians and leverages. The
 * u~ stage then combines these per observation, with a scalar path for one predictor row and a
 * block path for more. The last stage contracts du~ and d2u~ with the link derivatives at u~ into
 * gradient and Hessian. The workspace must have been filled successfully before either later stage
 * runs.
 */
#include "glm/algorithm/aloocv/aloocv_gradient_hessian.hpp"

#include <algorithm>

#include "base/system/interruption.hpp"
#include "glm/algorithm/aloocv/aloocv_derivative_terms.hpp"
#include "glm/algorithm/aloocv/sample_space_aloocv.hpp"
#include "glm/algorithm/multiclass_scatter_product.hpp"
#include "glm/algorithm/symmetric_matrix_array.hpp"
#include "linear_algebra/product/backend_kernels.hpp"
#include "linear_algebra/product/product.hpp"
#include "model/regularizer/order4_regularizer_terms.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmalo {

namespace {

using linb::transpose;
using lint::packed_size;
using lint::pair_index;

// Allocates a workspace array unless the caller supplied one.
template <int N>
void allocate_if_empty(scoped_allocator& scope, n_array_view<double, N>& array, shape<N> const& extent) {
  // An array the caller supplied is kept as it is, without a check of its extent, so it must
  // already have the shape asked for here.
  if (array.size() == 0) array = allocate_scoped_array<double, N>(scope, extent);
}

// Unpacks the d x d block whose packed entries start at `packed`.
void unpack_full(double const* packed, long d, double* out) {
  glma::unpack_symmetric_matrix(n_array_view<double const, 1>(packed, packed_size(d)),
                                n_array_view<double, 2>(out, d, d));
}

// The rows of a block summed at once (scratch on the stack).
constexpr long row_group = 16;
// Below this order the plain loops are quicker than the vector lanes.
constexpr long small_order = 4;

// out (d x d) = sign (a b) + out, all full d x d.
void multiply_add(double const* a, double const* b, long d, double sign, double* out) {
  // Each entry is summed in a local before it touches out, so out may start with earlier terms. It
  // must not overlap a or b, which are still read after the first entries are written.
  if (d < small_order) {
    for (long j = 0; j < d; ++j)
      for (long i = 0; i < d; ++i) {
        double s = 0.0;
        for (long k = 0; k < d; ++k) s += a[i + k * d] * b[k + j * d];
        out[i + j * d] += sign * s;
      }
    return;
  }
  for (long j = 0; j < d; ++j) {
    // Rows go in groups of at most 16 so that the stack buffer suffices for any order: d = 20 runs
    // one group of 16 and one of 4.
    for (long i0 = 0; i0 < d; i0 += row_group) {
      long rows = std::min(row_group, d - i0);
      double s[row_group];
      // a + i0 with column step d addresses rows i0 to i0 + rows - 1 of a, and the vector is
      // column j of b. The sums land in s first because the kernel has no sign argument and out
      // must be added to, not replaced.
      linp::compute_plain_matrix_vector_product(a + i0, d, b + j * d, 1, rows, d, s);
      for (long r = 0; r < rows; ++r) out[i0 + r + j * d] += sign * s[r];
    }
  }
}

// y = y + sign a x (a d x d full, x of d with stride 1).
void multiply_vector_add(double const* a, double const* x, long d, double sign, double* y) {
  // Same scheme as multiply_add for a single column. y must not overlap x, since later rows still
  // read all of x after the first entries of y have changed.
  if (d < small_order) {
    for (long i = 0; i < d; ++i) {
      double s = 0.0;
      for (long k = 0; k < d; ++k) s += a[i + k * d] * x[k];
      y[i] += sign * s;
    }
    return;
  }
  for (long i0 = 0; i0 < d; i0 += row_group) {
    long rows = std::min(row_group, d - i0);
    double s[row_group];
    linp::compute_plain_matrix_vector_product(a + i0, d, x, 1, rows, d, s);
    for (long r = 0; r < rows; ++r) y[i0 + r] += sign * s[r];
  }
}

} // namespace

// On false the workspace is only partly filled and must not be passed on to the derivative
// functions. On success it still refers to the factorizations held by values, so these must live
// as long as it is used.
bool compute_gradient_hessian_workspace(gradient_hessian_workspace& workspace, scoped_allocator& scope,
                                        mdll::multilinear_loss_link const& link, value_workspace const& values) {
  auto x = values.feature_matrix;
  long n = x.columns();
  long d = values.predictor_matrix.rows();
  // Symmetric pairs are stored once: f counts the hyperparameter pairs j <= l and g the entries of
  // one packed D x D block, so q = 3 gives f = 6 and D = 2 gives g = 3.
  long q = values.hyperparameter_vector.size(), f = packed_size(q), g = packed_size(d);
  long m = values.weight_vector.size();
  // The caller must have set regularizer_terms beforehand; the pointer is dereferenced without a
  // test.
  auto const& terms = *workspace.regularizer_terms;

  // The predictor and weight derivatives may be supplied by the caller and are then written in
  // place. The link and leverage derivatives are allocated anew in scope on each call, so they
  // last only as long as that scope.
  allocate_if_empty<3>(scope, workspace.predictor_gradient_array, {d, q, n});
  allocate_if_empty<3>(scope, workspace.predictor_hessian_array, {d, f, n});
  workspace.loo_link_derivative1_matrix = allocate_scoped_array<double, 2>(scope, {d, n});
  workspace.loo_link_derivative2_matrix = allocate_scoped_array<double, 2>(scope, {g, n});
  allocate_if_empty<2>(scope, workspace.weight_gradient_matrix, {m, q});
  allocate_if_empty<2>(scope, workspace.weight_hessian_matrix, {m, f});
  // Quantities the value computation already has, here and below, are taken over and not computed
  // again, so value and derivatives rest on the same A, S and G.
  workspace.link_hessian_matrix = values.link_hessian_matrix;
  workspace.link_hessian_gradient_array = allocate_scoped_array<double, 3>(scope, {g, q, n});
  workspace.link_hessian_hessian_array = allocate_scoped_array<double, 3>(scope, {g, f, n});
  workspace.leverage_matrix = values.leverage_matrix;
  workspace.leverage_gradient_array = allocate_scoped_array<double, 3>(scope, {g, q, n});
  workspace.leverage_hessian_array = allocate_scoped_array<double, 3>(scope, {g, f, n});
  workspace.g_factorizations = values.g_factorizations;
  workspace.g_solution_matrix = values.g_solution_matrix;

  // Both branches solve H dw = -d(grad_w R) for all q columns. They differ in which factorization
  // of the inner Hessian the value computation left behind, and the same test picks the matching
  // path for the remaining terms further down.
  if (values.sample_space_hessian != nullptr) {
    compute_sample_space_weight_gradient(*values.sample_space_hessian, terms.grad1_derivative1,
                                         workspace.weight_gradient_matrix);
  } else {
    compute_b_hat_gradient(workspace.weight_gradient_matrix, values.cholesky_factor, terms.grad1_derivative1);
  }
  // The spectrum is tested before the active set, so a request that has both takes the dense
  // product.
  if (values.spectrum != nullptr) {
    // A regression over its own rows: one dense product.
    glma::compute_own_rows_scatter_product(x, workspace.weight_gradient_matrix, workspace.predictor_gradient_array);
  } else if (values.active_indexer != nullptr) {
    // Only the weights in the active index vector enter the product.
    glma::compute_multiclass_scatter_product(x, workspace.weight_gradient_matrix,
                                             values.active_indexer->active_index_vector,
                                             workspace.predictor_gradient_array);
  } else {
    glma::compute_multiclass_scatter_product(x, workspace.weight_gradient_matrix, workspace.predictor_gradient_array);
  }
  // The two loss derivatives are taken at the ALO predictors with the link workspace that belongs
  // to them. The derivative of A below is taken at the fitted predictors with the other link
  // workspace; mixing the two would evaluate the link at the wrong point.
  if (!link.compute_derivative1_matrix(values.loo_link_workspace, values.target_vector, values.loo_predictor_matrix,
                                       workspace.loo_link_derivative1_matrix))
    return false;
  if (!link.compute_derivative2_matrix(values.loo_link_workspace, values.target_vector, values.loo_predictor_matrix,
                                       workspace.loo_link_derivative2_matrix))
    return false;
  // By the chain rule dA depends on the parameters through du, so the predictor gradient must be
  // complete before this call.
  if (!compute_a_gradient(link, values.target_vector, values.predictor_matrix, values.link_workspace,
                          workspace.predictor_gradient_array, workspace.link_hessian_gradient_array))
    return false;
  // The sample-space route fills the remaining terms itself, and its result is the result of the
  // whole function.
  if (values.sample_space_hessian != nullptr) return compute_sample_space_terms(link, values, workspace);

  // Weight-space route: the inputs gather the value quantities and the first derivatives found
  // above.
  gradient_hessian_helper_workspace in;
  in.feature_matrix = x;
  in.target_vector = values.target_vector;
  in.link_workspace = values.link_workspace;
  in.cholesky_factor = values.cholesky_factor;
  in.inverse_cholesky_factor = values.inverse_cholesky_factor;
  in.weight_gradient_matrix = workspace.weight_gradient_matrix;
  in.active_indexer = values.active_indexer;
  in.predictor_matrix = values.predictor_matrix;
  in.predictor_gradient_array = workspace.predictor_gradient_array;
  in.t_half_matrix = values.t_half_matrix;
  in.link_hessian_gradient_array = workspace.link_hessian_gradient_array;
  in.regularizer_terms = workspace.regularizer_terms;
  in.block_storage = workspace.block_storage;
  in.pairwise_products = values.pairwise_products;
  in.spectrum = values.spectrum;
  in.spectral = values.spectral;
  in.spectral_sums = values.spectral_sums;
  // The outputs are views of the workspace arrays allocated above, so what the helper writes is
  // what the later functions read.
  gradient_hessian_workspace_helper_terms out;
  out.predictor_hessian_array = workspace.predictor_hessian_array;
  out.weight_hessian_matrix = workspace.weight_hessian_matrix;
  out.link_hessian_hessian_array = workspace.link_hessian_hessian_array;
  out.leverage_gradient_array = workspace.leverage_gradient_array;
  out.leverage_hessian_array = workspace.leverage_hessian_array;
  return gradient_hessian_workspace_computation_helper::compute_terms(link, in, out);
}

namespace {

// Per-observation scratch of the derivatives of u~_i = u_i + S_i v_i: the
// unpacked blocks A_i, S_i, their derivatives, dG_i and the derivatives of
// v_i = G_i^{-1} g_i (the first ones dv, the second ones in rhs, which
// holds the right-hand sides until they are solved in place).
struct u_tilde_observation_workspace {
  // dd = d * d is the length of one unpacked block and the step from one hyperparameter's block to
  // the next in da, ds and dg. v points at observation i's column of the G solutions and is not
  // owned.
  long d, q, dd;
  double const* v;
  n_array_view<double, 1> a, s, d2a, d2s, d2g;
  n_array_view<double, 2> da, ds, dg, dv, rhs;
};

// One allocation serves all observations, so every block is overwritten or cleared before use. v
// stays null until compute_v_gradient sets it.
u_tilde_observation_workspace allocate_u_tilde_observation_workspace(scoped_allocator& scope, long d, long q) {
  long dd = d * d, f = packed_size(q);
  u_tilde_observation_workspace o{d, q, dd, nullptr, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  o.a = allocate_scoped_array<double, 1>(scope, {dd});
  o.s = allocate_scoped_array<double, 1>(scope, {dd});
  o.da = allocate_scoped_array<double, 2>(scope, {dd, q});
  o.ds = allocate_scoped_array<double, 2>(scope, {dd, q});
  o.dg = allocate_scoped_array<double, 2>(scope, {dd, q});
  o.dv = allocate_scoped_array<double, 2>(scope, {d, q});
  o.d2a = allocate_scoped_array<double, 1>(scope, {dd});
  o.d2s = allocate_scoped_array<double, 1>(scope, {dd});
  o.d2g = allocate_scoped_array<double, 1>(scope, {dd});
  o.rhs = allocate_scoped_array<double, 2>(scope, {d, f});
  return o;
}

// dv_j = G^{-1}(A du_j + dA_j S v + A dS_j v), with dG_j = -(dA_j S + A dS_j).
void compute_v_gradient(gradient_hessian_workspace const& w, long i, u_tilde_observation_workspace& o) {
  // Differentiating G v = g gives G dv_j = A du_j - dG_j v, because the link gradient g moves by A
  // du_j. The routine also leaves A, S, dA, dS, dG and v in the scratch, where the three routines
  // after it expect them.
  long d = o.d, dd = o.dd, g = packed_size(d);
  // The offsets i * d and i * g assume that the columns of these matrices lie next to each other
  // in memory.
  o.v = w.g_solution_matrix.data() + i * d;
  unpack_full(w.link_hessian_matrix.data() + i * g, d, o.a.data());
  unpack_full(w.leverage_matrix.data() + i * g, d, o.s.data());
  for (long j = 0; j < o.q; ++j) {
    double const* du = &w.predictor_gradient_array(0, j, i);
    double* daj = o.da.data() + j * dd;
    double* dsj = o.ds.data() + j * dd;
    double* dgj = o.dg.data() + j * dd;
    unpack_full(&w.link_hessian_gradient_array(0, j, i), d, daj);
    unpack_full(&w.leverage_gradient_array(0, j, i), d, dsj);
    // multiply_add accumulates, so the block must be cleared of the previous observation's values
    // first.
    std::fill(dgj, dgj + dd, 0.0);
    multiply_add(daj, o.s.data(), d, -1.0, dgj);
    multiply_add(o.a.data(), dsj, d, -1.0, dgj);
    double* r = o.dv.data() + j * d;
    std::fill(r, r + d, 0.0);
    multiply_vector_add(o.a.data(), du, d, 1.0, r);
    // dG_j already carries its minus sign, so subtracting dG_j v adds the terms dA_j S v and A
    // dS_j v.
    multiply_vector_add(dgj, o.v, d, -1.0, r);
  }
  // All q right-hand sides are solved in one call; up to here dv holds them, and afterwards the
  // derivatives themselves.
  glma::solve_in_place(*w.g_factorizations, i, o.dv);
}

// du~_j = du_j + dS_j v + S dv_j.
void compute_u_tilde_gradient(gradient_hessian_workspace const& w, long i, u_tilde_observation_workspace const& o,
                              n_array_view<double, 3> du_tilde) {
  // Needs S, dS, v and the solved dv of the same observation, so it must follow
  // compute_v_gradient. The d entries for (i, j) are written through a pointer and must be
  // contiguous in du_tilde.
  long d = o.d;
  for (long j = 0; j < o.q; ++j) {
    double const* du = &w.predictor_gradient_array(0, j, i);
    double* out = &du_tilde(0, i, j);
    for (long c = 0; c < d; ++c) out[c] = du[c];
    multiply_vector_add(o.ds.data() + j * o.dd, o.v, d, 1.0, out);
    multiply_vector_add(o.s.data(), o.dv.data() + j * d, d, 1.0, out);
  }
}

// d2v_jl = G^{-1}(dA_l du_j + A d2u_jl - d2G_jl v - dG_j dv_l - dG_l dv_j) with
// d2G_jl = -(d2A_jl S + dA_j dS_l + dA_l dS_j + A d2S_jl).
void compute_v_hessian(gradient_hessian_workspace const& w, long i, u_tilde_observation_workspace& o) {
  // This is G v = g differentiated twice, with every term but G d2v moved to the right. It relies
  // on dv being solved already and on the first-derivative blocks still standing in the scratch.
  long d = o.d, dd = o.dd, q = o.q;
  for (long j = 0; j < q; ++j) {
    // Only pairs l >= j are formed, as the second derivatives are symmetric; pair_index gives the
    // column that the packed arrays use for the pair.
    for (long l = j; l < q; ++l) {
      long jl = pair_index(q, j, l);
      unpack_full(&w.link_hessian_hessian_array(0, jl, i), d, o.d2a.data());
      unpack_full(&w.leverage_hessian_array(0, jl, i), d, o.d2s.data());
      std::fill(o.d2g.data(), o.d2g.data() + dd, 0.0);
      multiply_add(o.d2a.data(), o.s.data(), d, -1.0, o.d2g.data());
      // The two cross terms come from the product rule. For j = l they are equal and both must be
      // added, which gives the factor 2 of a pure second derivative.
      multiply_add(o.da.data() + j * dd, o.ds.data() + l * dd, d, -1.0, o.d2g.data());
      multiply_add(o.da.data() + l * dd, o.ds.data() + j * dd, d, -1.0, o.d2g.data());
      multiply_add(o.a.data(), o.d2s.data(), d, -1.0, o.d2g.data());
      double* r = o.rhs.data() + jl * d;
      std::fill(r, r + d, 0.0);
      multiply_vector_add(o.da.data() + l * dd, &w.predictor_gradient_array(0, j, i), d, 1.0, r);
      multiply_vector_add(o.a.data(), &w.predictor_hessian_array(0, jl, i), d, 1.0, r);
      multiply_vector_add(o.d2g.data(), o.v, d, -1.0, r);
      multiply_vector_add(o.dg.data() + j * dd, o.dv.data() + l * d, d, -1.0, r);
      multiply_vector_add(o.dg.data() + l * dd, o.dv.data() + j * d, d, -1.0, r);
    }
  }
  // The solve waits until all f columns are filled, then replaces the right-hand sides by d2v,
  // which compute_u_tilde_hessian reads from the same array.
  glma::solve_in_place(*w.g_factorizations, i, o.rhs);
}

// d2u~_jl = d2u_jl + d2S_jl v + dS_j dv_l + dS_l dv_j + S d2v_jl.
void compute_u_tilde_hessian(gradient_hessian_workspace const& w, long i, u_tilde_observation_workspace& o,
                             n_array_view<double, 3> d2u_tilde) {
  long d = o.d, dd = o.dd, q = o.q;
  for (long j = 0; j < q; ++j) {
    for (long l = j; l < q; ++l) {
      long jl = pair_index(q, j, l);
      // d2S is unpacked again because the scratch has room for one pair only and holds the last
      // one compute_v_hessian treated.
      unpack_full(&w.leverage_hessian_array(0, jl, i), d, o.d2s.data());
      double const* d2u = &w.predictor_hessian_array(0, jl, i);
      double* out = &d2u_tilde(0, i, jl);
      for (long c = 0; c < d; ++c) out[c] = d2u[c];
      multiply_vector_add(o.d2s.data(), o.v, d, 1.0, out);
      multiply_vector_add(o.ds.data() + j * dd, o.dv.data() + l * d, d, 1.0, out);
      multiply_vector_add(o.ds.data() + l * dd, o.dv.data() + j * d, d, 1.0, out);
      // rhs holds the solved d2v by now, no longer the right-hand sides.
      multiply_vector_add(o.s.data(), o.rhs.data() + jl * d, d, 1.0, out);
    }
  }
}

// a b summed as the block products above sum it for D = 1: from 0.
double block_product(double a, double b) {
  // The start from 0.0 matters for signed zeros: a product of -0 becomes +0, as in the block
  // loops. Returning a * b directly would lose that agreement.
  double s = 0.0;
  s += a * b;
  return s;
}

// The derivatives of u~ for one predictor row, where every block is a
// number and G_i's LU factor is G_i itself: the operations of the block
// forms above, entry for entry and in their order (so the same numbers),
// without unpacking blocks into scratch.
void compute_single_row_u_tilde_gradient_hessian(gradient_hessian_workspace const& w,
                                                 n_array_view<double, 3> du_tilde,
                                                 n_array_view<double, 3> d2u_tilde) {
  long n = w.g_solution_matrix.columns();
  long q = w.predictor_gradient_array.extent(1);
  auto scope = make_scoped_allocator();
  auto dg = allocate_scoped_array<double, 1>(scope, {q});
  auto dv = allocate_scoped_array<double, 1>(scope, {q});
  for (long i = 0; i < n; ++i) {
    // One observation is little work here, so the check for a stop runs once in 4096, where the
    // block path checks at each observation.
    if (i % 4096 == 0) bassy::check_interruption();
    // G is the divisor below and so must not be zero; compute_g_factorizations returns false for a
    // zero block.
    double g = w.g_factorizations->factorization(i).factors(0, 0);
    double v = w.g_solution_matrix(0, i);
    double a = w.link_hessian_matrix(0, i);
    double s = w.leverage_matrix(0, i);
    auto da = [&](long j) { return w.link_hessian_gradient_array(0, j, i); };
    auto ds = [&](long j) { return w.leverage_gradient_array(0, j, i); };
    auto du = [&](long j) { return w.predictor_gradient_array(0, j, i); };
    // Example: a = 2, s = 0.1, g = 0.8, v = 0.5 with du = 1, da = 0.5, ds = 0.2 give dgj = -(0.05
    // + 0.4) = -0.45, r = 2 + 0.225 = 2.225, dv = 2.78125 and du~ = 1 + 0.1 + 0.278125 = 1.378125.
    for (long j = 0; j < q; ++j) {
      double dgj = 0.0;
      dgj += -1.0 * block_product(da(j), s);
      dgj += -1.0 * block_product(a, ds(j));
      dg(j) = dgj;
      double r = 0.0;
      r += 1.0 * block_product(a, du(j));
      r += -1.0 * block_product(dgj, v);
      dv(j) = r / g;
      double out = du(j);
      out += 1.0 * block_product(ds(j), v);
      out += 1.0 * block_product(s, dv(j));
      du_tilde(0, i, j) = out;
    }
    // A separate loop, since a pair (j, l) reads dg and dv at l >= j, which the loop above must
    // have set already.
    for (long j = 0; j < q; ++j) {
      for (long l = j; l < q; ++l) {
        long jl = pair_index(q, j, l);
        double d2a = w.link_hessian_hessian_array(0, jl, i);
        double d2s = w.leverage_hessian_array(0, jl, i);
        // Continuing the example for j = l with d2a, d2s and d2u zero: d2g = -0.2, r = 0.5 + 0.1 +
        // 2.503125 = 3.103125, d2v = 3.87890625, and d2u~ = 1.1125 + 0.387890625 = 1.500390625.
        double d2g = 0.0;
        d2g += -1.0 * block_product(d2a, s);
        d2g += -1.0 * block_product(da(j), ds(l));
        d2g += -1.0 * block_product(da(l), ds(j));
        d2g += -1.0 * block_product(a, d2s);
        double d2u = w.predictor_hessian_array(0, jl, i);
        double r = 0.0;
        r += 1.0 * block_product(da(l), du(j));
        r += 1.0 * block_product(a, d2u);
        r += -1.0 * block_product(d2g, v);
        r += -1.0 * block_product(dg(j), dv(l));
        r += -1.0 * block_product(dg(l), dv(j));
        double d2v = r / g;
        double out = d2u;
        out += 1.0 * block_product(d2s, v);
        out += 1.0 * block_product(ds(j), dv(l));
        out += 1.0 * block_product(ds(l), dv(j));
        out += 1.0 * block_product(s, d2v);
        d2u_tilde(0, i, jl) = out;
      }
    }
  }
}

} // namespace

// Both outputs are overwritten, with pairs of d2u_tilde placed by pair_index. The workspace is
// only read.
void compute_u_tilde_gradient_hessian(gradient_hessian_workspace const& w, n_array_view<double, 3> du_tilde,
                                      n_array_view<double, 3> d2u_tilde) {
  long d = w.g_solution_matrix.rows(), n = w.g_solution_matrix.columns();
  long q = w.predictor_gradient_array.extent(1);
  if (d == 1) {
    compute_single_row_u_tilde_gradient_hessian(w, du_tilde, d2u_tilde);
    return;
  }
  auto scope = make_scoped_allocator();
  auto o = allocate_u_tilde_observation_workspace(scope, d, q);
  for (long i = 0; i < n; ++i) {
    bassy::check_interruption();
    // The order of the four calls is fixed, as each reads scratch the earlier ones left for this
    // observation: dv before du~, dv and dG before d2v, and d2v before d2u~.
    compute_v_gradient(w, i, o);
    compute_u_tilde_gradient(w, i, o, du_tilde);
    compute_v_hessian(w, i, o);
    compute_u_tilde_hessian(w, i, o, d2u_tilde);
  }
}

void compute_gradient_hessian(gradient_hessian_workspace const& w, n_array_view<double, 1> gradient,
                              n_array_view<double, 2, linb::symmetric_structure> hessian) {
  // q is taken from the size of the gradient here but from the predictor gradient array in
  // compute_u_tilde_gradient_hessian, so the two must agree.
  long d = w.g_solution_matrix.rows(), n = w.g_solution_matrix.columns();
  long q = gradient.size(), f = packed_size(q);
  long rows = d * n;
  // Clearing comes before the early return, so that a request without rows still yields a zero
  // gradient and Hessian.
  gradient = 0.0;
  hessian = 0.0;
  if (rows == 0 || q == 0) return;
  auto scope = make_scoped_allocator();
  auto du = allocate_scoped_array<double, 3>(scope, {d, n, q});
  auto d2u = allocate_scoped_array<double, 3>(scope, {d, n, f});
  compute_u_tilde_gradient_hessian(w, du, d2u);

  // du~ and d2u~ as (D n) x q and (D n) x f matrices, l' as a vector of D n.
  n_array_view<double const, 2> du_matrix(du.data(), rows, q), d2u_matrix(d2u.data(), rows, f);
  // Element (c, i) sits at position c + i * d in both l' and each column of du~, which lets one
  // matrix-vector product sum over observations and predictor rows together.
  n_array_view<double const, 1> l1(w.loo_link_derivative1_matrix.data(), rows);
  linp::inplace_product(gradient, 1.0, transpose(du_matrix), l1, 0.0);

  // M_i = l''(u~_i) du~_i, then the Gauss-Newton part du~^T M. The blocks
  // are D x D per observation: plain loops over the packed entries.
  auto l2 = w.loo_link_derivative2_matrix;
  // M has the layout of du~, so that it can be viewed as a (D n) x q matrix in the product below.
  auto mm = allocate_scoped_array<double, 3>(scope, {d, n, q});
  for (long i = 0; i < n; ++i) {
    for (long j = 0; j < q; ++j) {
      for (long c = 0; c < d; ++c) {
        double s = 0.0;
        // The packed blocks hold only entries with row <= column, so the indices are swapped below
        // the diagonal: (2, 0) reads the entry of (0, 2).
        for (long k = 0; k < d; ++k) s += l2(c <= k ? pair_index(d, c, k) : pair_index(d, k, c), i) * du(k, i, j);
        mm(c, i, j) = s;
      }
    }
  }
  // The final 0.0 makes this product replace the contents of hessian, so it has to come before the
  // second-order terms are added. The result is symmetric because each l'' block is.
  linp::inplace_product(hessian, 1.0, transpose(du_matrix), n_array_view<double const, 2>(mm.data(), rows, q), 0.0);

  // t collects, for each pair, the sum of l' times d2u~: the part of the second derivative that
  // the Gauss-Newton product leaves out.
  auto t = allocate_scoped_array<double, 1>(scope, {f});
  linp::inplace_product(t, 1.0, transpose(d2u_matrix), l1, 0.0);
  for (long j = 0; j < q; ++j)
    for (long l = j; l < q; ++l) hessian(l, j) += t[pair_index(q, j, l)];
}

} // namespace telka::glmalo
