/*
 * Computes the gradient and Hessian, over the hyperparameters, of the summed loss at the
 * approximate leave-one-out predictors u~ = u + S v. compute_gradient_hessian_workspace must run
 * first and succeed: it fills the derivatives of the weights, predictors, link Hessians A and
 * leverages S. compute_gradient_hessian then has compute_u_tilde_gradient_hessian differentiate u~
 * sample by sample, and contracts the result with the loss derivatives. The workspace carries the
 * state between the two steps, and its newly allocated arrays live in the caller's scope.
 * Symmetric blocks and index pairs are packed throughout, while slices in weight space use their
 * lower triangle.
 */
#include "glm/algorithm/aloocv_gradient_hessian.hpp"

#include <algorithm>
#include <cstring>

#include "glm/algorithm/multiclass_scatter_product.hpp"
#include "glm/algorithm/symmetric_patchwork_matrix.hpp"
#include "glm/algorithm/symmetric_matrix_array.hpp"
#include "linear_algebra/solve.hpp"
#include "math_backend/blas/blas.hpp"
#include "model/regularizer/order4_regularizer_terms.hpp"

namespace telka::glmalo {

namespace {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::matrix_side_t;
using bast::uplo_t;

// BLAS rejects a leading dimension of zero, even for a matrix without rows.
long ld(long rows) { return std::max(1L, rows); }
long pair_count(long k) { return k * (k + 1) / 2; }
// Position of (a, b) when the rows of an upper triangle follow one another; it requires a <= b.
// For k = 3 the pairs (0,0), (0,1), (0,2), (1,1), (1,2), (2,2) map to 0 to 5: (1,2) gives 3 - 0 +
// 1 = 4. unpack_full walks its entries in this same order.
long pair_index(long k, long a, long b) { return a * k - a * (a - 1) / 2 + (b - a); }

template <int N>
n_array_view<double, N> allocate(scoped_allocator& scope, shape<N> const& extent) {
  // An extent of zero gives a null pointer with the extents kept, so loops over the view stay
  // valid but its data must not be read. The memory is not cleared here, so each user writes an
  // entry before reading it.
  long count = element_count<N>(extent);
  auto* data = count > 0 ? static_cast<double*>(scope.allocate(sizeof(double) * count, n_array_alignment)) : nullptr;
  return {data, extent};
}

// Allocates a workspace array unless the caller supplied one.
template <int N>
void allocate_if_empty(scoped_allocator& scope, n_array_view<double, N>& array, shape<N> const& extent) {
  // A supplied array is taken as it is, without a check of its extents against those asked for. If
  // an extent is zero the view counts as empty and is simply replaced by another empty one.
  if (array.size() == 0) array = allocate<N>(scope, extent);
}

// The entries of row r of a compressed-row matrix; none for a row beyond it.
struct row_entries {
  long const* columns;
  double const* values;
  long count;
};
row_entries sparse_row(sparse_view const& s, long r) {
  // This test comes before the offsets are touched, so a derivative that is absent altogether acts
  // as a row of zeros.
  if (r >= s.rows() || s.values().empty()) return {nullptr, nullptr, 0};
  long begin = s.row_offsets()[r], end = s.row_offsets()[r + 1];
  return {s.column_indices().data() + begin, s.values().data() + begin, end - begin};
}

double dot(double const* a, double const* b, long n) {
  double s = 0.0;
  for (long k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

// H^{-1} applied in place to the m x r columns of b through H = C C^T.
void solve_with_cholesky(lower_factor_view c, n_array_view<double, 2> b) {
  // Two triangular solves in this order: first C y = b, then C^T x = y. Swapping them would apply
  // (C^T C)^{-1} instead, which differs as soon as C is not diagonal. Only the lower triangle of c
  // is read. With C = 2 and b = 8 the steps give 4 and then 2, that is 8 / 4.
  long m = b.rows(), r = b.columns();
  if (m == 0 || r == 0) return;
  mbkbls::trsm(matrix_side_t::left, uplo_t::lower, matrix_operation_t::none, matrix_diagonal_fill_t::stored, m, r, 1.0,
               c.data(), c.leading_dimension(), b.data(), ld(m));
  mbkbls::trsm(matrix_side_t::left, uplo_t::lower, matrix_operation_t::transpose, matrix_diagonal_fill_t::stored, m, r,
               1.0, c.data(), c.leading_dimension(), b.data(), ld(m));
}

// The packed block pairs of one observation: g rows of column `column` of a
// packed matrix whose rows follow one another with stride 1.
void unpack_full(double const* packed, long d, double* out) {
  // For d = 2 the packed values 3, 1, 2 become 3, 1, 1, 2. Full blocks are needed because the
  // products formed from them, such as A S, are in general not symmetric.
  long row = 0;
  for (long j = 0; j < d; ++j) {
    for (long i = j; i < d; ++i) {
      out[i + j * d] = packed[row];
      out[j + i * d] = packed[row];
      ++row;
    }
  }
}

// out (d x d) = sign (a b) + out, all full d x d.
void multiply_add(double const* a, double const* b, long d, double sign, double* out) {
  for (long j = 0; j < d; ++j)
    for (long i = 0; i < d; ++i) {
      // The sum is formed before out is touched, but later entries still read a and b, so out must
      // not overlap either of them.
      double s = 0.0;
      for (long k = 0; k < d; ++k) s += a[i + k * d] * b[k + j * d];
      out[i + j * d] += sign * s;
    }
}

// y = y + sign a x (a d x d full, x of d with stride 1).
void multiply_vector_add(double const* a, double const* x, long d, double sign, double* y) {
  for (long i = 0; i < d; ++i) {
    double s = 0.0;
    for (long k = 0; k < d; ++k) s += a[i + k * d] * x[k];
    y[i] += sign * s;
  }
}

// Adds diag(values of row r) to a symmetric slice.
void add_sparse_diagonal(sparse_view const& s, long r, n_array_view<double, 2> h) {
  auto row = sparse_row(s, r);
  for (long k = 0; k < row.count; ++k) h(row.columns[k], row.columns[k]) += row.values[k];
}

// The data part of dH is the patchwork of X with the derivatives of the link
// Hessians; when those all vanish (a link with zero third derivatives, such
// as the squared error) it is zero, and the patchwork is skipped.
void add_patchwork(n_array_view<double const, 2> x, glma::active_variable_indexer const* indexer,
                   glma::block_weight_view omega, n_array_view<double, 2> h) {
  // Compares exactly with zero: a tiny nonzero weight still gets the full patchwork, and so does a
  // NaN.
  bool zero = true;
  for (long i = 0; i < omega.columns() && zero; ++i)
    for (long r = 0; r < omega.rows(); ++r) zero = zero && omega(r, i) == 0.0;
  if (!zero) {
    glma::compute_symmetric_patchwork_matrix(x, indexer, omega, h.as<linb::symmetric_structure>());
    return;
  }
  // The zeros are needed because h comes uncleared from the scope and the diagonal terms are added
  // onto it next.
  long m = h.rows();
  for (long j = 0; j < m; ++j)
    for (long i = j; i < m; ++i) h(i, j) = 0.0;
}

// True also for m of 0 or 1, where there is nothing below the diagonal. The strict upper triangle
// is ignored because it may never have been written.
bool is_diagonal(double const* h, long m) {
  for (long j = 0; j < m; ++j)
    for (long i = j + 1; i < m; ++i)
      if (h[i + j * m] != 0.0) return false;
  return true;
}

// out (m x columns) = H Z for a symmetric H (lower triangle); a diagonal H
// scales the rows of Z, which gives the same numbers as the full product.
void symmetric_product(double const* h, long m, double const* z, long columns, double* out) {
  if (m == 0 || columns == 0) return;
  if (is_diagonal(h, m)) {
    for (long c = 0; c < columns; ++c)
      for (long r = 0; r < m; ++r) out[r + c * m] = h[r + r * m] * z[r + c * m];
    return;
  }
  // Reads the lower triangle of h alone, matching what the slices are guaranteed to hold, and the
  // factor 0.0 lets out start uninitialized.
  mbkbls::symm(matrix_side_t::left, uplo_t::lower, m, columns, 1.0, h, ld(m), z, ld(m), 0.0, out, ld(m));
}

} // namespace

// Implicit differentiation of the optimality condition: a change of hyperparameter j shifts the
// gradient by the sparse row j of b, and dw_j = -H^{-1} b_j moves the weights to cancel it. A
// hyperparameter beyond the rows of b gets a zero column.
void compute_b_hat_gradient(n_array_view<double, 2> out, lower_factor_view c, sparse_view const& b) {
  out = 0.0;
  long q = out.columns();
  for (long j = 0; j < q; ++j) {
    auto row = sparse_row(b, j);
    for (long k = 0; k < row.count; ++k) out(row.columns[k], j) -= row.values[k];
  }
  solve_with_cholesky(c, out);
}

// Forms -(dH_j dw_l + e_l dw_j + b2_jl) for each pair and solves with H at the end. Only one order
// of j and l is computed, since the second derivative is symmetric in them. The e term appears
// once because its counterpart is already inside the total derivative dh.
void compute_b_hat_hessian(n_array_view<double, 2> out, lower_factor_view c, n_array_view<double const, 2> dw,
                           n_array_view<double const, 3> dh, sparse_view const& e, sparse_view const& b2) {
  long m = dw.rows(), q = dw.columns();
  for (long j = 0; j < q; ++j) {
    for (long l = j; l < q; ++l) {
      long pair = pair_index(q, j, l);
      double* r = out.data() + pair * m;
      if (m > 0) {
        // symv overwrites r thanks to its factor 0.0, so the sparse terms have to be subtracted
        // after it. The guard above skips the call when there are no weights.
        mbkbls::symv(uplo_t::lower, m, -1.0, dh.data() + j * m * m, ld(m), dw.data() + l * m, 1, 0.0, r, 1);
      }
      auto erow = sparse_row(e, l);
      for (long k = 0; k < erow.count; ++k) r[erow.columns[k]] -= erow.values[k] * dw(erow.columns[k], j);
      auto brow = sparse_row(b2, pair);
      for (long k = 0; k < brow.count; ++k) r[brow.columns[k]] -= brow.values[k];
    }
  }
  solve_with_cholesky(c, out);
}

// Each A_ab depends on the hyperparameters through all d predictors, so the loop over c adds the
// third derivative in direction c times du_c. The sum accumulates across the outer loop, which is
// why the whole of out is cleared first. A false return leaves a partial sum.
bool compute_a_gradient(mdll::multilinear_loss_link const& link, n_array_view<double const, 1> y,
                        n_array_view<double const, 2> u, mdll::loss_link_workspace const* link_workspace,
                        n_array_view<double const, 3> du, n_array_view<double, 3> out) {
  long d = u.rows(), n = y.size(), q = du.extent(1);
  out = 0.0;
  auto scope = make_scoped_allocator();
  // One vector of n values is reused for each link call, so a result has to be added to out before
  // the next call overwrites it.
  n_array<double, 1> t(n, &scope);
  for (long c = 0; c < d; ++c) {
    for (long a = 0; a < d; ++a) {
      for (long b = a; b < d; ++b) {
        if (!link.compute_derivative3_vector(link_workspace, y, u, c, a, b, t)) return false;
        long pair = pair_index(d, a, b);
        for (long i = 0; i < n; ++i)
          for (long j = 0; j < q; ++j) out(pair, j, i) += t[i] * du(c, j, i);
      }
    }
  }
  return true;
}

// Adds the curvature part, fourth derivatives times two first-order predictor changes, and the
// part linear in d2u. du and d2u must both be complete. The number of fourth derivative calls
// grows as d^3 (d + 1) / 2: 1 for d = 1, 12 for d = 2 and 54 for d = 3.
bool compute_a_hessian(n_array_view<double const, 1> y, mdll::multilinear_loss_link const& link,
                       mdll::loss_link_workspace const* link_workspace, n_array_view<double const, 2> u,
                       n_array_view<double const, 3> du, n_array_view<double const, 3> d2u,
                       n_array_view<double, 3> out) {
  long d = u.rows(), n = y.size(), q = du.extent(1), f = d2u.extent(1);
  auto scope = make_scoped_allocator();
  n_array<double, 1> t(n, &scope);
  for (long a = 0; a < d; ++a) {
    for (long b = a; b < d; ++b) {
      long ab = pair_index(d, a, b);
      for (long i = 0; i < n; ++i)
        for (long jl = 0; jl < f; ++jl) out(ab, jl, i) = 0.0;
      for (long c = 0; c < d; ++c) {
        for (long e = 0; e < d; ++e) {
          if (!link.compute_derivative4_vector(link_workspace, y, u, a, b, c, e, t)) return false;
          for (long i = 0; i < n; ++i) {
            // c is paired with j and e with l. The full sum over both classes makes the result
            // symmetric in j and l, so storing l >= j loses nothing.
            for (long j = 0; j < q; ++j)
              for (long l = j; l < q; ++l) out(ab, pair_index(q, j, l), i) += du(c, j, i) * t[i] * du(e, l, i);
          }
        }
      }
      for (long c = 0; c < d; ++c) {
        if (!link.compute_derivative3_vector(link_workspace, y, u, a, b, c, t)) return false;
        for (long i = 0; i < n; ++i)
          for (long jl = 0; jl < f; ++jl) out(ab, jl, i) += d2u(c, jl, i) * t[i];
      }
    }
  }
  return true;
}

// The result is the total derivative, with the optimum moving along with the hyperparameter, which
// is what both the leverage derivative and the second-order weight equation need. Its slices live
// in the caller's scope, and their strict upper triangle is not to be relied on.
n_array_view<double, 3> compute_subobjective_hessian_gradient(scoped_allocator& scope, n_array_view<double const, 2> x,
                                                              glma::active_variable_indexer const* indexer,
                                                              n_array_view<double const, 2> dw,
                                                              n_array_view<double const, 3> da,
                                                              mdlr::order4_regularizer_terms const& terms) {
  long m = dw.rows(), q = dw.columns(), n = x.columns(), g = da.extent(0);
  auto out = allocate<3>(scope, {m, m, q});
  for (long j = 0; j < q; ++j) {
    auto h = out.slice(j);
    // Picks hyperparameter j out of the g x q x n array without a copy: consecutive samples are g
    // * q doubles apart. With g = 1 and q = 4, j = 2 reads entries 2, 6, 10 and so on.
    glma::block_weight_view omega(da.data() + j * g, {g, n}, {1, g * q});
    add_patchwork(x, indexer, omega, h);
    add_sparse_diagonal(terms.grad2_derivative1, j, h);
    if (!terms.grad3_weight_vector.empty()) {
      for (long k = 0; k < m; ++k) h(k, k) += terms.grad3_weight_vector[k] * dw(k, j);
    }
  }
  return out;
}

// Returns one m x m slice per packed pair, so memory grows as m^2 q (q + 1) / 2: for m = 1000 and
// q = 2 that is three slices of 8 MB each.
n_array_view<double, 3> compute_subobjective_hessian_hessian(scoped_allocator& scope, n_array_view<double const, 2> x,
                                                             glma::active_variable_indexer const* indexer,
                                                             n_array_view<double const, 2> dw,
                                                             n_array_view<double const, 2> d2w,
                                                             n_array_view<double const, 3> d2a,
                                                             mdlr::order4_regularizer_terms const& terms) {
  long m = dw.rows(), q = dw.columns(), f = pair_count(q), n = x.columns(), g = d2a.extent(0);
  auto out = allocate<3>(scope, {m, m, f});
  for (long j = 0; j < q; ++j) {
    for (long l = j; l < q; ++l) {
      long jl = pair_index(q, j, l);
      auto h = out.slice(jl);
      glma::block_weight_view omega(d2a.data() + jl * g, {g, n}, {1, g * f});
      add_patchwork(x, indexer, omega, h);
      add_sparse_diagonal(terms.grad2_derivative2, jl, h);
      // The regularizer's third derivative depends on the hyperparameters both directly and
      // through w. These two loops are the cross terms, j direct with l through w and the reverse;
      // a diagonal pair j == l rightly receives both.
      auto fj = sparse_row(terms.grad3_derivative1, j);
      for (long k = 0; k < fj.count; ++k) h(fj.columns[k], fj.columns[k]) += fj.values[k] * dw(fj.columns[k], l);
      auto fl = sparse_row(terms.grad3_derivative1, l);
      for (long k = 0; k < fl.count; ++k) h(fl.columns[k], fl.columns[k]) += fl.values[k] * dw(fl.columns[k], j);
      if (!terms.grad3_weight_vector.empty()) {
        for (long k = 0; k < m; ++k) h(k, k) += terms.grad3_weight_vector[k] * d2w(k, jl);
      }
      if (!terms.grad4_weight_vector.empty()) {
        for (long k = 0; k < m; ++k) h(k, k) += terms.grad4_weight_vector[k] * dw(k, j) * dw(k, l);
      }
    }
  }
  return out;
}

// Runs in a fixed order, since each stage reads what the one before it left: dH, then P and dS,
// then d2w, d2u, d2A, d2H and finally d2S. The inputs dw, du, dA and Z must be complete. If the
// link cannot supply a higher derivative the function stops with false before d2S is written.
bool gradient_hessian_workspace_computation_helper::compute_terms(mdll::multilinear_loss_link const& link,
                                                                  gradient_hessian_helper_workspace const& in,
                                                                  gradient_hessian_workspace_helper_terms const& out) {
  auto const& terms = *in.regularizer_terms;
  auto x = in.feature_matrix;
  long n = x.columns();
  long m = in.weight_gradient_matrix.rows(), q = in.weight_gradient_matrix.columns();
  long d = in.z_array.extent(2);
  long columns = n * d;
  auto scope = make_scoped_allocator();
  auto z = in.z_array;

  // dH_j and P_j = dH_j Z.
  auto dh = compute_subobjective_hessian_gradient(scope, x, in.active_indexer, in.weight_gradient_matrix,
                                                  in.link_hessian_gradient_array, terms);
  // Holds q blocks of the size of Z one after the other, which lets the later triangular solve
  // treat them as a single matrix of n * d * q columns.
  auto p = allocate<3>(scope, {m, columns, q});
  for (long j = 0; j < q; ++j) symmetric_product(dh.data() + j * m * m, m, z.data(), columns, p.data() + j * m * columns);

  // dS_i/dtheta_j = -Z_i^T dH_j Z_i.
  for (long i = 0; i < n; ++i)
    for (long j = 0; j < q; ++j)
      for (long a = 0; a < d; ++a)
        for (long b = a; b < d; ++b) {
          // Sample i of class a is column i + n * a of Z. With m = 4 and n = 3, sample 2 of class
          // 1 starts at double 4 * 5 = 20.
          double const* za = z.data() + m * (i + n * a);
          double const* pb = p.data() + j * m * columns + m * (i + n * b);
          out.leverage_gradient_array(pair_index(d, a, b), j, i) = -dot(za, pb, m);
        }

  compute_b_hat_hessian(out.weight_hessian_matrix, in.cholesky_factor, in.weight_gradient_matrix, dh,
                        terms.grad2_derivative1, terms.grad1_derivative2);
  if (in.active_indexer != nullptr) {
    glma::compute_multiclass_scatter_product(x, out.weight_hessian_matrix, in.active_indexer->active_index_vector,
                                             out.predictor_hessian_array);
  } else {
    glma::compute_multiclass_scatter_product(x, out.weight_hessian_matrix, out.predictor_hessian_array);
  }
  if (!compute_a_hessian(in.target_vector, link, in.link_workspace, in.predictor_matrix, in.predictor_gradient_array,
                         out.predictor_hessian_array, out.link_hessian_hessian_array))
    return false;
  auto d2h = compute_subobjective_hessian_hessian(scope, x, in.active_indexer, in.weight_gradient_matrix,
                                                  out.weight_hessian_matrix, out.link_hessian_hessian_array, terms);

  // Q_j = C^{-1} P_j, so that Q_j^T Q_l = Z^T dH_j H^{-1} dH_l Z.
  if (m > 0 && columns > 0 && q > 0) {
    // P is replaced by Q in place, so the leverage gradient, which uses P itself, has to be
    // finished by now. Only the first half of the solve with H is done: H^{-1} = C^{-T} C^{-1},
    // and each of the two factors of a dot product takes one half.
    mbkbls::trsm(matrix_side_t::left, uplo_t::lower, matrix_operation_t::none, matrix_diagonal_fill_t::stored, m,
                 columns * q, 1.0, in.cholesky_factor.data(), in.cholesky_factor.leading_dimension(), p.data(),
                 ld(m));
  }
  // (d2H_jl Z)_a . Z_b; a diagonal d2H_jl scales Z in place of the product.
  n_array_view<double, 2> r;
  auto curvature = [&](double const* h, bool diagonal, long ia, long ib) {
    if (!diagonal) return dot(r.data() + ia, z.data() + ib, m);
    double s = 0.0;
    for (long k = 0; k < m; ++k) s += h[k + k * m] * z.data()[ia + k] * z.data()[ib + k];
    return s;
  };
  for (long j = 0; j < q; ++j) {
    for (long l = j; l < q; ++l) {
      long jl = pair_index(q, j, l);
      double const* h = d2h.data() + jl * m * m;
      bool diagonal = is_diagonal(h, m);
      if (!diagonal) {
        // One buffer serves all pairs: it is overwritten by each non-diagonal d2H, and curvature
        // reads it only for the pair that just filled it.
        if (r.size() == 0) r = allocate<2>(scope, {m, columns});
        symmetric_product(h, m, z.data(), columns, r.data());
      }
      double const* qj = p.data() + j * m * columns;
      double const* ql = p.data() + l * m * columns;
      for (long i = 0; i < n; ++i)
        for (long a = 0; a < d; ++a)
          for (long b = a; b < d; ++b) {
            long ia = m * (i + n * a), ib = m * (i + n * b);
            // Differentiating -Z^T dH_j Z again gives two terms through H^{-1}, equal when j == l,
            // minus the term in d2H. As a scalar check take H = 2, a feature of 1 and H rising at
            // rate 1: S = 1/2, Z = 1/2, Q^2 = 1/8, and the second derivative is 2 / 8 = 1/4, that
            // of 1 / H.
            double s = j == l ? 2.0 * dot(qj + ia, qj + ib, m) : dot(qj + ia, ql + ib, m) + dot(ql + ia, qj + ib, m);
            out.leverage_hessian_array(pair_index(d, a, b), jl, i) = s - curvature(h, diagonal, ia, ib);
          }
    }
  }
  return true;
}

// Expects a finished value computation and regularizer_terms already set in the workspace. It
// prepares the first-order quantities itself and hands the rest to compute_terms. On false some
// arrays are allocated and filled and others not, so the workspace must not go on to
// compute_gradient_hessian.
bool compute_gradient_hessian_workspace(gradient_hessian_workspace& workspace, scoped_allocator& scope,
                                        mdll::multilinear_loss_link const& link, value_workspace const& values) {
  auto x = values.feature_matrix;
  long n = x.columns();
  long d = values.predictor_matrix.rows();
  long q = values.hyperparameter_vector.size(), f = pair_count(q), g = pair_count(d);
  long m = values.weight_vector.size();
  auto const& terms = *workspace.regularizer_terms;

  // The predictor and weight derivatives may be supplied by a caller who wants them kept in
  // storage of its own; the remaining arrays are always taken from the scope.
  allocate_if_empty<3>(scope, workspace.predictor_gradient_array, {d, q, n});
  allocate_if_empty<3>(scope, workspace.predictor_hessian_array, {d, f, n});
  workspace.loo_link_derivative1_matrix = allocate<2>(scope, {d, n});
  workspace.loo_link_derivative2_matrix = allocate<2>(scope, {g, n});
  allocate_if_empty<2>(scope, workspace.weight_gradient_matrix, {m, q});
  allocate_if_empty<2>(scope, workspace.weight_hessian_matrix, {m, f});
  workspace.link_hessian_matrix = values.link_hessian_matrix;
  workspace.link_hessian_gradient_array = allocate<3>(scope, {g, q, n});
  workspace.link_hessian_hessian_array = allocate<3>(scope, {g, f, n});
  workspace.leverage_matrix = values.leverage_matrix;
  workspace.leverage_gradient_array = allocate<3>(scope, {g, q, n});
  workspace.leverage_hessian_array = allocate<3>(scope, {g, f, n});
  // The factorizations of G are taken over from the value computation by pointer, and both they
  // and the matching solution v are reused, so they must belong to the same point as the
  // derivatives.
  workspace.g_factorizations = values.g_factorizations;
  workspace.g_solution_matrix = values.g_solution_matrix;

  // dw comes first: du is its product with the features, and dA in turn is built from du.
  compute_b_hat_gradient(workspace.weight_gradient_matrix, values.cholesky_factor, terms.grad1_derivative1);
  // With an active set the weights cover only some of the features, and the index vector tells the
  // product which ones; without it x is used whole.
  if (values.active_indexer != nullptr) {
    glma::compute_multiclass_scatter_product(x, workspace.weight_gradient_matrix,
                                             values.active_indexer->active_index_vector,
                                             workspace.predictor_gradient_array);
  } else {
    glma::compute_multiclass_scatter_product(x, workspace.weight_gradient_matrix, workspace.predictor_gradient_array);
  }
  // The first and second loss derivatives are taken at the leave-one-out predictors with their own
  // link workspace, because the objective is summed there. The derivatives of A below use the
  // fitted predictors and the other workspace; the two pairs must not be mixed.
  if (!link.compute_derivative1_matrix(values.loo_link_workspace, values.target_vector, values.loo_predictor_matrix,
                                       workspace.loo_link_derivative1_matrix))
    return false;
  if (!link.compute_derivative2_matrix(values.loo_link_workspace, values.target_vector, values.loo_predictor_matrix,
                                       workspace.loo_link_derivative2_matrix))
    return false;
  if (!compute_a_gradient(link, values.target_vector, values.predictor_matrix, values.link_workspace,
                          workspace.predictor_gradient_array, workspace.link_hessian_gradient_array))
    return false;

  auto z = allocate<3>(scope, {m, n, values.t_half_matrix->part_count});
  // The part count becomes the third extent of z, from which compute_terms takes its number of
  // classes. It therefore has to equal the rows of the predictor matrix, by which the output
  // arrays were sized.
  glma::inplace_multipart_transpose_product(values.inverse_cholesky_factor, *values.t_half_matrix, z);

  gradient_hessian_helper_workspace in;
  in.feature_matrix = x;
  in.target_vector = values.target_vector;
  in.link_workspace = values.link_workspace;
  in.cholesky_factor = values.cholesky_factor;
  in.weight_gradient_matrix = workspace.weight_gradient_matrix;
  in.active_indexer = values.active_indexer;
  in.predictor_matrix = values.predictor_matrix;
  in.predictor_gradient_array = workspace.predictor_gradient_array;
  in.z_array = z;
  in.link_hessian_gradient_array = workspace.link_hessian_gradient_array;
  in.regularizer_terms = workspace.regularizer_terms;
  gradient_hessian_workspace_helper_terms out;
  out.predictor_hessian_array = workspace.predictor_hessian_array;
  out.weight_hessian_matrix = workspace.weight_hessian_matrix;
  out.link_hessian_hessian_array = workspace.link_hessian_hessian_array;
  out.leverage_gradient_array = workspace.leverage_gradient_array;
  out.leverage_hessian_array = workspace.leverage_hessian_array;
  return gradient_hessian_workspace_computation_helper::compute_terms(link, in, out);
}

// Differentiates G v = r and u~ = u + S v for each sample, where dr_j = A du_j and G changes
// through A S. A scalar trace: A = 1, S = 0.5, G = 0.5, v = 2, du = 1, dA = 0 and dS = 0.1 give dG
// = -0.1, a right-hand side of 1 + 0.2 = 1.2, dv = 2.4 and du~ = 1 + 0.2 + 1.2 = 2.4.
void compute_u_tilde_gradient_hessian(gradient_hessian_workspace const& w, n_array_view<double, 3> du_tilde,
                                      n_array_view<double, 3> d2u_tilde) {
  long d = w.g_solution_matrix.rows(), n = w.g_solution_matrix.columns();
  long q = w.predictor_gradient_array.extent(1), f = pair_count(q), g = pair_count(d);
  long dd = d * d;
  // The scratch is allocated once outside the sample loop and reused, so whatever accumulates,
  // such as dG and the right-hand sides, is cleared for each sample.
  auto scope = make_scoped_allocator();
  // Per-observation scratch: the unpacked blocks and their derivatives.
  auto a = allocate<1>(scope, {dd});
  auto s = allocate<1>(scope, {dd});
  auto da = allocate<2>(scope, {dd, q});
  auto ds = allocate<2>(scope, {dd, q});
  auto dg = allocate<2>(scope, {dd, q});
  auto dv = allocate<2>(scope, {d, q});
  auto d2a = allocate<1>(scope, {dd});
  auto d2s = allocate<1>(scope, {dd});
  auto d2g = allocate<1>(scope, {dd});
  auto rhs = allocate<2>(scope, {d, f});

  for (long i = 0; i < n; ++i) {
    double const* v = w.g_solution_matrix.data() + i * d;
    // The same factorization of G serves the first-order and the second-order solves, as only the
    // right-hand sides change.
    auto lu = w.g_factorizations->factorization(i);
    unpack_full(w.link_hessian_matrix.data() + i * g, d, a.data());
    unpack_full(w.leverage_matrix.data() + i * g, d, s.data());

    // dv_j = G^{-1}(A du_j + dA_j S v + A dS_j v), with dG_j = -(dA_j S + A dS_j).
    for (long j = 0; j < q; ++j) {
      // The input arrays are ordered d x q x n, so one address gives the d contiguous values of
      // this hyperparameter and sample.
      double const* du = &w.predictor_gradient_array(0, j, i);
      double* daj = da.data() + j * dd;
      double* dsj = ds.data() + j * dd;
      double* dgj = dg.data() + j * dd;
      unpack_full(&w.link_hessian_gradient_array(0, j, i), d, daj);
      unpack_full(&w.leverage_gradient_array(0, j, i), d, dsj);
      std::fill(dgj, dgj + dd, 0.0);
      multiply_add(daj, s.data(), d, -1.0, dgj);
      multiply_add(a.data(), dsj, d, -1.0, dgj);
      double* r = dv.data() + j * d;
      std::fill(r, r + d, 0.0);
      multiply_vector_add(a.data(), du, d, 1.0, r);
      // dgj already carries its minus sign, so subtracting dG_j v adds the two terms in dA_j and
      // dS_j.
      multiply_vector_add(dgj, v, d, -1.0, r);
    }
    // dv holds right-hand sides before this call and solutions after it; the second-order sums
    // below depend on the solutions.
    lins::inplace_left_solve(lu, dv);

    // du~_j = du_j + dS_j v + S dv_j.
    for (long j = 0; j < q; ++j) {
      double const* du = &w.predictor_gradient_array(0, j, i);
      // The output is ordered d x n x q instead, so each hyperparameter becomes one contiguous
      // column of d * n values, the shape the matrix products in compute_gradient_hessian need.
      double* out = &du_tilde(0, i, j);
      for (long c = 0; c < d; ++c) out[c] = du[c];
      multiply_vector_add(ds.data() + j * dd, v, d, 1.0, out);
      multiply_vector_add(s.data(), dv.data() + j * d, d, 1.0, out);
    }

    // d2v_jl = G^{-1}(dA_l du_j + A d2u_jl - d2G_jl v - dG_j dv_l - dG_l dv_j) with
    // d2G_jl = -(d2A_jl S + dA_j dS_l + dA_l dS_j + A d2S_jl).
    for (long j = 0; j < q; ++j) {
      for (long l = j; l < q; ++l) {
        long jl = pair_index(q, j, l);
        unpack_full(&w.link_hessian_hessian_array(0, jl, i), d, d2a.data());
        unpack_full(&w.leverage_hessian_array(0, jl, i), d, d2s.data());
        std::fill(d2g.data(), d2g.data() + dd, 0.0);
        multiply_add(d2a.data(), s.data(), d, -1.0, d2g.data());
        multiply_add(da.data() + j * dd, ds.data() + l * dd, d, -1.0, d2g.data());
        multiply_add(da.data() + l * dd, ds.data() + j * dd, d, -1.0, d2g.data());
        multiply_add(a.data(), d2s.data(), d, -1.0, d2g.data());
        double* r = rhs.data() + jl * d;
        std::fill(r, r + d, 0.0);
        // This term stands for both orders of j and l: dA_l du_j equals dA_j du_l because the
        // third derivatives of the loss are symmetric in the classes.
        multiply_vector_add(da.data() + l * dd, &w.predictor_gradient_array(0, j, i), d, 1.0, r);
        multiply_vector_add(a.data(), &w.predictor_hessian_array(0, jl, i), d, 1.0, r);
        multiply_vector_add(d2g.data(), v, d, -1.0, r);
        multiply_vector_add(dg.data() + j * dd, dv.data() + l * d, d, -1.0, r);
        multiply_vector_add(dg.data() + l * dd, dv.data() + j * d, d, -1.0, r);
      }
    }
    // After this call rhs holds d2v for all pairs of the sample.
    lins::inplace_left_solve(lu, rhs);

    // d2u~_jl = d2u_jl + d2S_jl v + dS_j dv_l + dS_l dv_j + S d2v_jl.
    for (long j = 0; j < q; ++j) {
      for (long l = j; l < q; ++l) {
        long jl = pair_index(q, j, l);
        // Unpacked a second time because d2s has room for one pair and still holds the last one of
        // the loop above.
        unpack_full(&w.leverage_hessian_array(0, jl, i), d, d2s.data());
        double const* d2u = &w.predictor_hessian_array(0, jl, i);
        double* out = &d2u_tilde(0, i, jl);
        for (long c = 0; c < d; ++c) out[c] = d2u[c];
        multiply_vector_add(d2s.data(), v, d, 1.0, out);
        multiply_vector_add(ds.data() + j * dd, dv.data() + l * d, d, 1.0, out);
        multiply_vector_add(ds.data() + l * dd, dv.data() + j * d, d, 1.0, out);
        multiply_vector_add(s.data(), rhs.data() + jl * d, d, 1.0, out);
      }
    }
  }
}

// Applies the chain rule to the sum over samples of l(u~_i): the gradient is l' times du~, and the
// Hessian is du~^T l'' du~ plus l' times d2u~. The result is a plain sum, with no division by the
// number of samples. Only the lower triangle of the Hessian is filled in.
bool compute_gradient_hessian(gradient_hessian_workspace const& w, n_array_view<double, 1> gradient,
                              n_array_view<double, 2, linb::symmetric_structure> hessian) {
  long d = w.g_solution_matrix.rows(), n = w.g_solution_matrix.columns();
  long q = gradient.size(), f = pair_count(q);
  long rows = d * n;
  gradient = 0.0;
  hessian = 0.0;
  // Both outputs are already zero here, so an empty problem returns a valid result and the BLAS
  // calls below never see a zero dimension.
  if (rows == 0 || q == 0) return true;
  auto scope = make_scoped_allocator();
  auto du = allocate<3>(scope, {d, n, q});
  auto d2u = allocate<3>(scope, {d, n, f});
  compute_u_tilde_gradient_hessian(w, du, d2u);

  double const* l1 = w.loo_link_derivative1_matrix.data();
  // Treats the d x n loss derivatives as one vector of length d * n. With l' = (1, 2) and a column
  // du~ = (3, 4) the gradient entry is 3 + 8 = 11.
  mbkbls::gemv(matrix_operation_t::transpose, rows, q, 1.0, du.data(), rows, l1, 1, 0.0, gradient.data(), 1);

  // M_i = l''(u~_i) du~_i, then the Gauss-Newton part du~^T M.
  auto blocks = glma::unpack_symmetric_matrix_array(scope, d, w.loo_link_derivative2_matrix);
  auto mm = allocate<3>(scope, {d, n, q});
  for (long i = 0; i < n; ++i) {
    // The leading dimension d * n lets symm see the d rows of sample i across all hyperparameters
    // as a d x q matrix without a copy. For d = 2 and n = 3, sample 1 starts at double 2 and its
    // next column at 8.
    mbkbls::symm(matrix_side_t::left, uplo_t::lower, d, q, 1.0, blocks.data() + i * d * d, d, du.data() + i * d, rows,
                 0.0, mm.data() + i * d, rows);
  }
  // du~^T M is symmetric since each l'' block is, so computing its lower triangle is enough. The
  // factor 0.0 overwrites the Hessian, which is why the second-order part is added only
  // afterwards.
  mbkbls::gemmt(uplo_t::lower, matrix_operation_t::transpose, matrix_operation_t::none, q, rows, 1.0, du.data(), rows,
                mm.data(), rows, 0.0, hessian.data(), hessian.leading_dimension());

  auto t = allocate<1>(scope, {f});
  // Contracts d2u~ with l' for all pairs at once, leaving one number per packed pair. The loops
  // below place pair (j, l) at row l and column j, in the lower triangle; each pair is added once,
  // diagonal ones included.
  mbkbls::gemv(matrix_operation_t::transpose, rows, f, 1.0, d2u.data(), rows, l1, 1, 0.0, t.data(), 1);
  for (long j = 0; j < q; ++j)
    for (long l = j; l < q; ++l) hessian(l, j) += t[pair_index(q, j, l)];
  return true;
}

} // namespace telka::glmalo
