/*
 * Carries the hyperparameter derivatives, to first and second order, from the inner optimum w
 * through to the leverage blocks S_i. The chain runs from dw to the predictor derivatives du, then
 * to the link Hessian derivatives dA, then dH and last dS, and the second order goes along it
 * again using the first-order results. compute_terms drives the second pass and takes dw, du, dA,
 * Z and the Cholesky factor C of H = C C^T as finished inputs. Class pairs and hyperparameter
 * pairs are packed with the first index not above the second, and the symmetric slices are filled
 * and read through their lower triangle.
 */
#include "glm/algorithm/aloocv_derivative_terms.hpp"

#include <algorithm>

#include "base/system/interruption.hpp"
#include "glm/algorithm/multiclass_scatter_product.hpp"
#include "glm/algorithm/symmetric_patchwork_matrix.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/solve.hpp"
#include "model/regularizer/order4_regularizer_terms.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "n_array/type/scoped_array.hpp"

// The implicit derivatives of the inner optimum and of the leverage blocks:
// dw, d2w, dA, d2A, dH, d2H, dS and d2S.
namespace telka::glmalo {

namespace {

using lint::packed_size;
using lint::pair_index;

// Plain dot product of m contiguous entries from a and from b.
double dot(double const* a, double const* b, long m) {
  return lino::dot(n_array_view<double const, 1>(a, m), n_array_view<double const, 1>(b, m));
}

// The entries of row r of a compressed-row matrix; none for a row beyond it.
struct row_entries {
  long const* columns;
  double const* values;
  long count;
};
row_entries sparse_row(sparse_view const& s, long r) {
  // An absent derivative may be stored as a matrix with no rows or no values; both give a count of
  // zero, so the callers' loops simply do nothing and the offsets are never read.
  if (r >= s.rows() || s.values().empty()) return {nullptr, nullptr, 0};
  long begin = s.row_offsets()[r], end = s.row_offsets()[r + 1];
  return {s.column_indices().data() + begin, s.values().data() + begin, end - begin};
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
  // One nonzero weight is enough to need the patchwork, and the outer loop stops after the sample
  // in which it appears. A NaN compares unequal to zero, so it takes the full path and is not
  // lost.
  bool zero = true;
  for (long i = 0; i < omega.columns() && zero; ++i)
    for (long r = 0; r < omega.rows(); ++r) zero = zero && omega(r, i) == 0.0;
  if (!zero) {
    glma::compute_symmetric_patchwork_matrix(x, indexer, omega, h.as<linb::symmetric_structure>());
    return;
  }
  // The callers add diagonal terms to h afterwards, so the skipped patchwork must still leave
  // zeros behind. Clearing the lower triangle suffices because the upper one is not read here.
  long m = h.rows();
  for (long j = 0; j < m; ++j)
    for (long i = j; i < m; ++i) h(i, j) = 0.0;
}

// Looks at the strict lower triangle only, since the upper one may hold anything. The scan costs
// at most about m^2 / 2 comparisons and stops at the first nonzero, which is little beside the m^2
// work per column it can save.
bool is_diagonal(double const* h, long m) {
  for (long j = 0; j < m; ++j)
    for (long i = j + 1; i < m; ++i)
      if (h[i + j * m] != 0.0) return false;
  return true;
}

// Calls apply(first, count) for consecutive blocks of the columns of an
// operation that costs m^2 per column, checking for interruption before
// each: one library call over all columns of a large model takes seconds.
template <class Apply>
void for_column_blocks(long m, long columns, Apply apply) {
  constexpr double block_cost = 1 << 26;
  // For m = 1000 a column costs 10^6, so 2^26 / 10^6 gives blocks of 67 columns. From m = 8192
  // upward the quotient is at most 1 and the outer max keeps the block at one column, without
  // which the loop would not advance. The inner max avoids a division by zero for m = 0.
  long block = std::max(1L, static_cast<long>(block_cost / std::max(1.0, static_cast<double>(m) * m)));
  for (long first = 0; first < columns; first += block) {
    bassy::check_interruption();
    apply(first, std::min(block, columns - first));
  }
}

// out (m x columns) = H Z for a symmetric H (lower triangle); a diagonal H
// scales the rows of Z, which gives the same numbers as the full product.
void symmetric_product(double const* h, long m, double const* z, long columns, double* out) {
  if (is_diagonal(h, m)) {
    for (long c = 0; c < columns; ++c)
      for (long r = 0; r < m; ++r) out[r + c * m] = h[r + r * m] * z[r + c * m];
    return;
  }
  for_column_blocks(m, columns, [&](long first, long count) {
    linp::inplace_product(n_array_view<double, 2>(out + first * m, m, count), 1.0,
                          n_array_view<double const, 2, linb::symmetric_structure>(h, m, m),
                          n_array_view<double const, 2>(z + first * m, m, count), 0.0);
  });
}

} // namespace

// Solves H dw_j = -b_j, which is the optimality condition of the inner problem differentiated in
// hyperparameter j, with b_j the sparse row j. With one weight, C = 2 (so H = 4) and b = 8, the
// right-hand side is -8 and dw = -2.
void compute_b_hat_gradient(n_array_view<double, 2> out, lower_factor_view c, sparse_view const& b) {
  out = 0.0;
  long q = out.columns();
  for (long j = 0; j < q; ++j) {
    auto row = sparse_row(b, j);
    for (long k = 0; k < row.count; ++k) out(row.columns[k], j) -= row.values[k];
  }
  lins::inplace_cholesky_solve(c, out);
}

// Differentiating H dw + b = 0 once more gives H d2w_jl = -(dH_j dw_l + e_l dw_j + b2_jl), with
// e_l applied elementwise. With C = 2, dH = 4, dw = -2, e = 1 and b2 = 0 the right-hand side grows
// from 8 to 10 and d2w is 2.5. dh must be the total derivative, including the part that comes
// through dw.
void compute_b_hat_hessian(n_array_view<double, 2> out, lower_factor_view c, n_array_view<double const, 2> dw,
                           n_array_view<double const, 3> dh, sparse_view const& e, sparse_view const& b2) {
  long q = dw.columns();
  for (long j = 0; j < q; ++j) {
    for (long l = j; l < q; ++l) {
      long pair = pair_index(q, j, l);
      auto r = out.column(pair);
      // The zero factor on r makes this product overwrite the column, so it has to come before the
      // two sparse subtractions.
      linp::inplace_product(r, -1.0, dh.slice(j).as<linb::symmetric_structure>(), dw.column(l), 0.0);
      auto erow = sparse_row(e, l);
      for (long k = 0; k < erow.count; ++k) r(erow.columns[k]) -= erow.values[k] * dw(erow.columns[k], j);
      auto brow = sparse_row(b2, pair);
      for (long k = 0; k < brow.count; ++k) r(brow.columns[k]) -= brow.values[k];
    }
  }
  // The right-hand sides of all pairs are complete by now, so one call solves them together.
  lins::inplace_cholesky_solve(c, out);
}

// Chain rule dA_ab = sum over c of l'''_cab du_c, per sample and hyperparameter. The link gives
// one third derivative for all samples at a time in t, which is then spread over the q
// hyperparameters. When the link returns false, out holds a partial sum and must not be used.
bool compute_a_gradient(mdll::multilinear_loss_link const& link, n_array_view<double const, 1> y,
                        n_array_view<double const, 2> u, mdll::loss_link_workspace const* link_workspace,
                        n_array_view<double const, 3> du, n_array_view<double, 3> out) {
  long d = u.rows(), n = y.size(), q = du.extent(1);
  out = 0.0;
  auto scope = make_scoped_allocator();
  n_array<double, 1> t(n, &scope);
  for (long c = 0; c < d; ++c) {
    bassy::check_interruption();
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

// Second-order chain rule: d2A_ab = sum over c, e of l''''_abce du_c,j du_e,l plus sum over c of
// l'''_abc d2u_c,jl. Both c and e run over all classes because du_c,j du_e,l is not symmetric in
// them when j differs from l. For d = 3 this asks the link for 6 * 9 = 54 fourth and 6 * 3 = 18
// third derivative vectors.
bool compute_a_hessian(n_array_view<double const, 1> y, mdll::multilinear_loss_link const& link,
                       mdll::loss_link_workspace const* link_workspace, n_array_view<double const, 2> u,
                       n_array_view<double const, 3> du, n_array_view<double const, 3> d2u,
                       n_array_view<double, 3> out) {
  long d = u.rows(), n = y.size(), q = du.extent(1), f = d2u.extent(1);
  auto scope = make_scoped_allocator();
  n_array<double, 1> t(n, &scope);
  for (long a = 0; a < d; ++a) {
    for (long b = a; b < d; ++b) {
      bassy::check_interruption();
      long ab = pair_index(d, a, b);
      for (long i = 0; i < n; ++i)
        for (long jl = 0; jl < f; ++jl) out(ab, jl, i) = 0.0;
      for (long c = 0; c < d; ++c) {
        for (long e = 0; e < d; ++e) {
          if (!link.compute_derivative4_vector(link_workspace, y, u, a, b, c, e, t)) return false;
          for (long i = 0; i < n; ++i) {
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

// Builds the total derivative dH_j: the data part from dA_j, the direct dependence of the
// regularizer's curvature on the hyperparameter, and its third derivative times dw_j for the
// movement of the optimum. The regularizer touches the diagonal only.
n_array_view<double, 3> compute_subobjective_hessian_gradient(scoped_allocator& scope, n_array_view<double const, 2> x,
                                                              glma::active_variable_indexer const* indexer,
                                                              n_array_view<double const, 2> dw,
                                                              n_array_view<double const, 3> da,
                                                              mdlr::order4_regularizer_terms const& terms) {
  long m = dw.rows(), q = dw.columns(), n = x.columns(), g = da.extent(0);
  auto out = allocate_scoped_array<double, 3>(scope, {m, m, q});
  for (long j = 0; j < q; ++j) {
    auto h = out.slice(j);
    // da is g x q x n, so the weights of one hyperparameter lie g * q apart from sample to sample.
    // For g = 3, q = 2 and j = 1 the view starts at 3 and reads entries 3 to 5, then 9 to 11.
    glma::block_weight_view omega(da.data() + j * g, {g, n}, {1, g * q});
    add_patchwork(x, indexer, omega, h);
    add_sparse_diagonal(terms.grad2_derivative1, j, h);
    if (!terms.grad3_weight_vector.empty()) {
      for (long k = 0; k < m; ++k) h(k, k) += terms.grad3_weight_vector[k] * dw(k, j);
    }
  }
  return out;
}

// Differentiates each part of dH_j in hyperparameter l. The regularizer's diagonal gains its
// direct second derivative, two mixed terms, the third derivative times d2w_jl and the fourth
// times dw_j dw_l. d2w and d2a must therefore be final before the call.
n_array_view<double, 3> compute_subobjective_hessian_hessian(scoped_allocator& scope, n_array_view<double const, 2> x,
                                                             glma::active_variable_indexer const* indexer,
                                                             n_array_view<double const, 2> dw,
                                                             n_array_view<double const, 2> d2w,
                                                             n_array_view<double const, 3> d2a,
                                                             mdlr::order4_regularizer_terms const& terms) {
  long m = dw.rows(), q = dw.columns(), f = packed_size(q), n = x.columns(), g = d2a.extent(0);
  auto out = allocate_scoped_array<double, 3>(scope, {m, m, f});
  for (long j = 0; j < q; ++j) {
    for (long l = j; l < q; ++l) {
      long jl = pair_index(q, j, l);
      auto h = out.slice(jl);
      glma::block_weight_view omega(d2a.data() + jl * g, {g, n}, {1, g * f});
      add_patchwork(x, indexer, omega, h);
      add_sparse_diagonal(terms.grad2_derivative2, jl, h);
      // The two mixed terms swap the roles of j and l. For j == l both are still added, which
      // gives the factor 2 that a pure second derivative needs.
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

// The caller must have sized the output arrays and set regularizer_terms. A false return comes
// only from the link's higher derivatives, at which point dS, d2w and d2u are already written but
// d2S is not.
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
  auto p = allocate_scoped_array<double, 3>(scope, {m, columns, q});
  for (long j = 0; j < q; ++j) symmetric_product(dh.data() + j * m * m, m, z.data(), columns,
                                                 p.data() + j * m * columns);

  // dS_i/dtheta_j = -Z_i^T dH_j Z_i.
  for (long i = 0; i < n; ++i) {
    bassy::check_interruption();
    for (long j = 0; j < q; ++j)
      for (long a = 0; a < d; ++a)
        for (long b = a; b < d; ++b) {
          // Z is stored m x n x d, so sample i of class a is column i + n * a. With n = 3, sample
          // 2 of class 1 is column 5.
          double const* za = z.data() + m * (i + n * a);
          double const* pb = p.data() + j * m * columns + m * (i + n * b);
          out.leverage_gradient_array(pair_index(d, a, b), j, i) = -dot(za, pb, m);
        }
  }

  // The order from here is fixed: d2w needs dh, d2u needs d2w, d2A needs d2u, and d2H needs both
  // d2w and d2A.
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
  for_column_blocks(m, columns * q, [&](long first, long count) {
    lins::inplace_left_solve(in.cholesky_factor, 1.0, n_array_view<double, 2>(p.data() + first * m, m, count));
  });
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
        // Allocated at the first pair that is not diagonal and reused by later ones; a model whose
        // d2H are all diagonal never pays for it.
        if (r.size() == 0) r = allocate_scoped_array<double, 2>(scope, {m, columns});
        symmetric_product(h, m, z.data(), columns, r.data());
      }
      double const* qj = p.data() + j * m * columns;
      double const* ql = p.data() + l * m * columns;
      for (long i = 0; i < n; ++i) {
        bassy::check_interruption();
        for (long a = 0; a < d; ++a)
          for (long b = a; b < d; ++b) {
            long ia = m * (i + n * a), ib = m * (i + n * b);
            // For j == l the two cross products are equal, so one is computed and doubled.
            double s = j == l ? 2.0 * dot(qj + ia, qj + ib, m) : dot(qj + ia, ql + ib, m) + dot(ql + ia, qj + ib, m);
            out.leverage_hessian_array(pair_index(d, a, b), jl, i) = s - curvature(h, diagonal, ia, ib);
          }
      }
    }
  }
  return true;
}

} // namespace telka::glmalo
