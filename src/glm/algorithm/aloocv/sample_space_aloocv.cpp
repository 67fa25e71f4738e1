#include "glm/algorithm/aloocv/sample_space_aloocv.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "glm/algorithm/aloocv/aloocv_derivative_terms.hpp"
#include "glm/algorithm/class_embedding_product.hpp"
#include "glm/algorithm/multiclass_scatter_product.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/full_symmetric.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/solve.hpp"
#include "model/regularizer/order4_regularizer_terms.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmalo {

namespace {

using lint::packed_size;
using lint::pair_index;

// Calls add(column, value) for the entries of row r of s (none beyond its
// rows, none for an empty piece).
template <class Add>
void for_row_entries(sparse_view const& s, long r, Add add) {
  if (r >= s.rows() || s.values().empty()) return;
  for (long k = s.row_offsets()[r]; k < s.row_offsets()[r + 1]; ++k) add(s.column_indices()[k], s.values()[k]);
}

// Plain left-to-right dot product of two columns of length r.
double column_dot(double const* a, double const* b, long r) {
  double sum = 0.0;
  for (long k = 0; k < r; ++k) sum += a[k] * b[k];
  return sum;
}

using const_block = n_array_subview<double const, 2>;

// out (nD x r) = blockdiag(A_1 .. A_n) in, the symmetric D x D block of
// observation i packed from blocks + i * stride.
void apply_packed_blocks(double const* blocks, long stride, long d, n_array_subview<double const, 2> in,
                         n_array_subview<double, 2> out) {
  long n = d > 0 ? in.rows() / d : 0, r = in.columns();
  for (long t = 0; t < r; ++t)
    for (long i = 0; i < n; ++i) {
      double const* a = blocks + i * stride;
      for (long row = 0; row < d; ++row) {
        double sum = 0.0;
        for (long c = 0; c < d; ++c)
          sum += a[row <= c ? pair_index(d, row, c) : pair_index(d, c, row)] * in(i * d + c, t);
        out(i * d + row, t) = sum;
      }
    }
}

// out (r x nD) = in blockdiag(A_1 .. A_n), the blocks packed as above.
void apply_packed_blocks_right(double const* blocks, long stride, long d, n_array_subview<double const, 2> in,
                               n_array_subview<double, 2> out) {
  long n = d > 0 ? in.columns() / d : 0, r = in.rows();
  for (long i = 0; i < n; ++i) {
    double const* a = blocks + i * stride;
    for (long col = 0; col < d; ++col) {
      double* o = &out(0, i * d + col);
      for (long t = 0; t < r; ++t) o[t] = 0.0;
      for (long c = 0; c < d; ++c) {
        double entry = a[col <= c ? pair_index(d, col, c) : pair_index(d, c, col)];
        double const* column = &in(0, i * d + c);
        for (long t = 0; t < r; ++t) o[t] += column[t] * entry;
      }
    }
  }
}

// reduced (R x R, column-major, R = D - 1) = Q^T A Q for the symmetric
// D x D block A packed at a and the contrast basis Q; full (D x D) is the
// caller's scratch for A unpacked.
void reduce_packed_to_contrasts(double const* a, long d, n_array<double, 2> const& basis, n_array<double, 2>& full,
                                double* reduced) {
  for (long e = 0; e < d; ++e)
    for (long c = 0; c < d; ++c) full(e, c) = a[e <= c ? pair_index(d, e, c) : pair_index(d, c, e)];
  glma::reduce_to_contrasts(full.cview(), basis.cview(), n_array_view<double, 2>(reduced, d - 1, d - 1));
}

// out (r x n (D - 1)) = in blockdiag(Q^T A_i Q) for in (r x n (D - 1)),
// the symmetric D x D blocks A_i packed from blocks + i * stride and Q the
// contrast basis.
void apply_contrast_blocks_right(double const* blocks, long stride, long d, n_array_subview<double const, 2> in,
                                 n_array_subview<double, 2> out) {
  long rank = d - 1, n = rank > 0 ? in.columns() / rank : 0, r = in.rows();
  auto basis = glma::make_contrast_basis(d);
  std::vector<double> reduced(static_cast<std::size_t>(rank * rank));
  n_array<double, 2> full(d, d);
  for (long i = 0; i < n; ++i) {
    reduce_packed_to_contrasts(blocks + i * stride, d, basis, full, reduced.data());
    for (long col = 0; col < rank; ++col) {
      double* o = &out(0, i * rank + col);
      for (long t = 0; t < r; ++t) o[t] = 0.0;
      for (long l = 0; l < rank; ++l) {
        double entry = reduced[static_cast<std::size_t>(l + col * rank)];
        double const* column = &in(0, i * rank + l);
        for (long t = 0; t < r; ++t) o[t] += column[t] * entry;
      }
    }
  }
}

// out = alpha op(a) b + beta out with op(a) = a or a^T.
void multiply(n_array_subview<double, 2> out, double alpha, const_block a, bool transposed, const_block b,
              double beta) {
  if (out.rows() == 0 || out.columns() == 0) return;
  if (a.columns() == 0 && !transposed) {
    if (beta == 0.0) out = 0.0;
    return;
  }
  if (transposed) linp::inplace_product(out, alpha, linb::transpose(a), b, beta);
  else linp::inplace_product(out, alpha, a, b, beta);
}

// b = S^-1 b for the lower Cholesky factor of S (nothing for no rows).
void solve_schur(n_array<double, 2> const& factor, n_array_subview<double, 2> b) {
  if (factor.rows() > 0) lins::inplace_cholesky_solve(factor.cview().as<linb::lower_triangular_structure>(), b);
}

// inverse = (I + product)^-1 by LU of I + product (overwritten); false
// when it is singular.
bool invert_identity_plus(n_array_view<double, 2> product, n_array_view<double, 2> inverse) {
  long rows = product.rows();
  auto scope = make_scoped_allocator();
  auto pivots = allocate_scoped_array<long, 1>(scope, {rows});
  for (long r = 0; r < rows; ++r) product(r, r) += 1.0;
  inverse = 0.0;
  for (long r = 0; r < rows; ++r) inverse(r, r) = 1.0;
  auto lu = lind::compute_inplace_lu_decomposition(product, pivots);
  if (!lu.has_value()) return false;
  lins::inplace_left_solve(*lu, inverse);
  return true;
}

// C = (I + A G)^-1 (nD x nD) by LU, solved rather than formed as the
// difference I - N G: where G is large (little penalty) the difference
// would cancel to rounding.
bool solve_complement(double const* blocks, long d, n_array_view<double const, 2> gram,
                      n_array_view<double, 2> complement) {
  long rows = gram.rows();
  auto scope = make_scoped_allocator();
  auto system = allocate_scoped_array<double, 2>(scope, {rows, rows});
  apply_packed_blocks(blocks, packed_size(d), d, gram, system);
  return invert_identity_plus(system, complement);
}

// The same C for blocks A_i taken as annihilating the all-ones vector,
// through the orthonormal basis U = [Q, o] of each observation's D
// predictors (Q the contrasts, o the ones over sqrt(D)): there U^T A U =
// [A~ 0; 0 0] with A~_i = Q^T A_i Q, so U^T (I + A G) U = [I + A~ G11,
// A~ G12; 0, I] for the blocks G11, G12 of U^T G U, whose inverse is
// [C~, -C~ A~ G12; 0, I] with C~ = (I + A~ G11)^-1. One LU and solve of
// n (D - 1) rows instead of nD (an eighth of the work for D = 2), and C =
// U [C~, -C~ A~ G12; 0, I] U^T block by block.
bool solve_contrast_complement(double const* blocks, long d, n_array_view<double const, 3> class_grams,
                               n_array_view<double, 2> complement) {
  long n = class_grams.extent(0), r = d - 1, small = n * r, g = packed_size(d);
  auto scope = make_scoped_allocator();
  auto basis = glma::make_contrast_basis(d);
  auto u = allocate_scoped_array<double, 2>(scope, {d, d}); // [Q, o]
  for (long c = 0; c < d; ++c) {
    for (long l = 0; l < r; ++l) u(c, l) = basis(c, l);
    u(c, r) = 1.0 / std::sqrt(static_cast<double>(d));
  }
  // A~_i (r x r), from the packed blocks.
  auto contrast_blocks = allocate_scoped_array<double, 3>(scope, {r, r, n});
  n_array<double, 2> full(d, d);
  for (long i = 0; i < n; ++i) reduce_packed_to_contrasts(blocks + i * g, d, basis, full, &contrast_blocks(0, 0, i));
  // G11 (small x small) and G12 (small x n): the (i, k) block of U^T G U
  // is U^T diag_c(Gamma_c(i, k)) U.
  auto g11 = allocate_scoped_array<double, 2>(scope, {small, small});
  auto g12 = allocate_scoped_array<double, 2>(scope, {small, n});
  for (long k = 0; k < n; ++k)
    for (long i = 0; i < n; ++i)
      for (long l = 0; l < r; ++l) {
        for (long l2 = 0; l2 < r; ++l2) {
          double sum = 0.0;
          for (long c = 0; c < d; ++c) sum += u(c, l) * class_grams(i, k, c) * u(c, l2);
          g11(i * r + l, k * r + l2) = sum;
        }
        double sum = 0.0;
        for (long c = 0; c < d; ++c) sum += u(c, l) * class_grams(i, k, c) * u(c, r);
        g12(i * r + l, k) = sum;
      }
  // out = blockdiag(A~_i) in, for in of small rows.
  auto apply_contrast_blocks = [&](n_array_subview<double const, 2> in, n_array_subview<double, 2> out) {
    for (long t = 0; t < in.columns(); ++t)
      for (long i = 0; i < n; ++i)
        for (long l = 0; l < r; ++l) {
          double sum = 0.0;
          for (long l2 = 0; l2 < r; ++l2) sum += contrast_blocks(l, l2, i) * in(i * r + l2, t);
          out(i * r + l, t) = sum;
        }
  };
  auto reduced = allocate_scoped_array<double, 2>(scope, {small, small}); // C~
  auto system = allocate_scoped_array<double, 2>(scope, {small, small});
  apply_contrast_blocks(const_block(g11), system);
  if (!invert_identity_plus(system, reduced)) return false;
  // The upper right block -C~ A~ G12.
  auto curved = allocate_scoped_array<double, 2>(scope, {small, n});
  apply_contrast_blocks(const_block(g12), curved);
  auto corner = allocate_scoped_array<double, 2>(scope, {small, n});
  multiply(corner, -1.0, const_block(reduced), false, const_block(curved), 0.0);
  // C's (i, k) block: Q C~_(i,k) Q^T + Q corner_(i,k) o^T (+ o o^T for i = k).
  auto half = allocate_scoped_array<double, 2>(scope, {r, d});
  for (long k = 0; k < n; ++k)
    for (long i = 0; i < n; ++i) {
      for (long b = 0; b < d; ++b)
        for (long l = 0; l < r; ++l) {
          double sum = 0.0;
          for (long l2 = 0; l2 < r; ++l2) sum += reduced(i * r + l, k * r + l2) * u(b, l2);
          half(l, b) = sum + corner(i * r + l, k) * u(b, r);
        }
      for (long b = 0; b < d; ++b)
        for (long a = 0; a < d; ++a) {
          double sum = 0.0;
          for (long l = 0; l < r; ++l) sum += u(a, l) * half(l, b);
          complement(i * d + a, k * d + b) = sum + (i == k ? u(a, r) * u(b, r) : 0.0);
        }
    }
  return true;
}

// out = G in for the class-blocked G (entry (i D + c, k D + c) =
// Gamma_c(i, k), 0 across classes): one n x n product per class over the
// class's rows of in, 1 / D of the dense product's work.
void multiply_class_blocked(n_array_view<double const, 3> class_grams, n_array_view<double const, 2> in,
                            n_array_view<double, 2> out) {
  long n = class_grams.extent(0), d = class_grams.extent(2), columns = in.columns();
  auto scope = make_scoped_allocator();
  auto rows_in = allocate_scoped_array<double, 2>(scope, {n, columns});
  auto rows_out = allocate_scoped_array<double, 2>(scope, {n, columns});
  for (long c = 0; c < d; ++c) {
    for (long t = 0; t < columns; ++t)
      for (long k = 0; k < n; ++k) rows_in(k, t) = in(k * d + c, t);
    n_array_view<double const, 2> gamma(class_grams.data() + c * n * n, n, n);
    multiply(rows_out, 1.0, const_block(gamma), false, const_block(rows_in), 0.0);
    for (long t = 0; t < columns; ++t)
      for (long i = 0; i < n; ++i) out(i * d + c, t) = rows_out(i, t);
  }
}

// G_{1/d} (r x r): the factorization's class blocks Gamma_c, spread to the
// class's rows and columns.
void spread_class_grams(n_array_view<double const, 3> blocks, n_array<double, 2>& gram) {
  long n = blocks.extent(0), d = blocks.extent(2), rows = n * d;
  gram.resize(rows, rows);
  gram = 0.0;
  for (long c = 0; c < d; ++c)
    for (long k = 0; k < n; ++k)
      for (long i = 0; i < n; ++i) gram(i * d + c, k * d + c) = blocks(i, k, c);
}

// C = I - N G = (I + A G)^-1, on the contrasts where the factorization split
// A there; N = C A and G C from it. False when I + A G is singular.
bool form_complement(glma::sample_space_shifted_hessian const& hessian, n_array_view<double const, 2> link_hessian,
                     long d, sample_space_leverage_state& state) {
  long rows = state.gram.rows(), g = packed_size(d);
  auto blocks = hessian.class_grams();
  state.complement.resize(rows, rows);
  bool solved = hessian.splits_on_contrasts()
                    ? solve_contrast_complement(link_hessian.data(), d, blocks, state.complement.view())
                    : solve_complement(link_hessian.data(), d, state.gram.cview(), state.complement.view());
  if (!solved) return false;
  // N = B^T (I + B G B^T)^-1 B = (I + A G)^-1 A = C A (push-through): no
  // solve with the factorization's M.
  state.kernel.resize(rows, rows);
  apply_packed_blocks_right(link_hessian.data(), g, d, state.complement.cview(), state.kernel.view());
  // G C = G - G N G, the Gram part of the leverages, formed from the solved
  // C for the reason above.
  state.gram_complement.resize(rows, rows);
  multiply_class_blocked(blocks, state.complement.cview(), state.gram_complement.view());
  return true;
}

// J (z x r): row z holds unpenalized weight j's feature in the columns of
// its class.
void gather_zero_rows(n_array_view<double const, 1> diagonal, n_array_view<double const, 2> x, long d,
                      long zero_count, n_array<double, 2>& zero_rows) {
  long p = x.rows(), n = x.columns(), m = diagonal.size();
  zero_rows.resize(zero_count, n * d);
  zero_rows = 0.0;
  for (long j = 0, z = 0; j < m; ++j)
    if (diagonal(j) == 0.0) {
      for (long i = 0; i < n; ++i) zero_rows(z, i * d + j / p) = x(j % p, i);
      ++z;
    }
}

// The unpenalized weights eliminated through S = J N J^T: Psi, Phi, G Phi,
// C A J^T, G C A J^T and K. False when S is not positive definite.
bool eliminate_zero_weights(n_array_view<double const, 2> link_hessian, long d, sample_space_leverage_state& state) {
  long rows = state.gram.rows(), zero_count = state.zero_rows.rows(), g = packed_size(d);
  auto scope = make_scoped_allocator();
  // S = J N J^T, Psi = S^-1 J (I - A K_P) = S^-1 J C.
  auto jn = allocate_scoped_array<double, 2>(scope, {zero_count, rows});
  multiply(jn, 1.0, state.zero_rows.cview(), false, state.kernel.cview(), 0.0);
  for (long b = 0; b < zero_count; ++b)
    for (long a = 0; a < zero_count; ++a) {
      double sum = 0.0;
      for (long r = 0; r < rows; ++r) sum += jn(a, r) * state.zero_rows(b, r);
      state.schur_factor(a, b) = sum;
    }
  if (!lind::compute_inplace_cholesky_decomposition(
          lind::symmetric_subview<double>(state.schur_factor.view().as<linb::symmetric_structure>())))
    return false;
  // I - A K_P = I - A G C = C.
  multiply(state.psi.view(), 1.0, state.zero_rows.cview(), false, state.complement.cview(), 0.0);
  solve_schur(state.schur_factor, state.psi.view());
  // Phi = C - C A (J^T Psi) = C - (C A J^T) Psi, C A J^T of one column
  // per unpenalized weight; K = G Phi + J^T Psi.
  auto zero_columns = allocate_scoped_array<double, 2>(scope, {rows, zero_count});
  auto curved = allocate_scoped_array<double, 2>(scope, {rows, zero_count});
  for (long z = 0; z < zero_count; ++z)
    for (long r = 0; r < rows; ++r) zero_columns(r, z) = state.zero_rows(z, r);
  apply_packed_blocks(link_hessian.data(), g, d, const_block(zero_columns), curved);
  state.complement_zero_curvature.resize(rows, zero_count);
  multiply(state.complement_zero_curvature.view(), 1.0, state.complement.cview(), false, const_block(curved), 0.0);
  state.phi.assign(state.complement);
  multiply(state.phi.view(), -1.0, state.complement_zero_curvature.cview(), false, state.psi.cview(), 1.0);
  auto spread = allocate_scoped_array<double, 2>(scope, {rows, rows});
  multiply(spread, 1.0, state.zero_rows.cview(), true, state.psi.cview(), 0.0);
  // G Phi = G C - (G C A J^T) Psi: one column per unpenalized weight
  // beside G C.
  multiply(state.gram_zero_curvature.view(), 1.0, state.gram.cview(), false, state.complement_zero_curvature.cview(),
           0.0);
  state.gram_phi.assign(state.gram_complement);
  multiply(state.gram_phi.view(), -1.0, state.gram_zero_curvature.cview(), false, state.psi.cview(), 1.0);
  for (long b = 0; b < rows; ++b)
    for (long a = 0; a < rows; ++a) state.leverage_kernel(a, b) = spread(a, b) + state.gram_phi(a, b);
  return true;
}

// The quantities of the factored Hessian and the leverages that every stage
// of the derivative terms reads (r = nD rows, z unpenalized weights).
struct terms_frame {
  n_array_view<double const, 2> x; // the features, p' x n
  long n, d, m, q, f, g, rows;
  sample_space_leverage_state const& s;
  n_array_view<double const, 1> lambda; // the factored diagonal d of H
  std::vector<long> zero;               // the unpenalized weights, ascending
  long zero_count;
  n_array_view<double const, 2> kernel; // K
  n_array_view<double const, 2> phi;
  n_array_view<double const, 2> psi;
};

// e (m x q), e_j the diagonal of dH_j: diag(E_j) + r3 o dw_j.
void form_hessian_diagonal_derivatives(mdlr::order4_regularizer_terms const& terms, n_array_view<double const, 2> dw,
                                       n_array_view<double, 2> e) {
  long m = dw.rows(), q = dw.columns();
  e = 0.0;
  for (long j = 0; j < q; ++j) {
    for_row_entries(terms.grad2_derivative1, j, [&](long k, double v) { e(k, j) += v; });
    if (!terms.grad3_weight_vector.empty())
      for (long k = 0; k < m; ++k) e(k, j) += terms.grad3_weight_vector[k] * dw(k, j);
  }
}

// d2w_jl = -H^{-1}(dH_j dw_l + E_l o dw_j + B2_jl) into the workspace, the
// data part of dH_j dw_l being X_b dA_j (X_b^T dw_l), and X_b^T dw_l the
// predictor derivatives du_l; then d2U and d2A from it. False when a link
// derivative is not available.
bool form_weight_hessian(mdll::multilinear_loss_link const& link, value_workspace const& values,
                         gradient_hessian_workspace const& w, terms_frame const& frame,
                         n_array_view<double const, 2> e) {
  auto const& terms = *w.regularizer_terms;
  auto dw = w.weight_gradient_matrix;
  auto d2w = w.weight_hessian_matrix;
  long n = frame.n, d = frame.d, m = frame.m, q = frame.q, g = frame.g, rows = frame.rows;
  auto scope = make_scoped_allocator();
  auto du_rows = allocate_scoped_array<double, 2>(scope, {rows, 1});
  auto y = allocate_scoped_array<double, 2>(scope, {rows, frame.f});
  for (long j = 0; j < q; ++j)
    for (long l = j; l < q; ++l) {
      for (long i = 0; i < n; ++i)
        for (long c = 0; c < d; ++c) du_rows(i * d + c, 0) = w.predictor_gradient_array(c, l, i);
      apply_packed_blocks(&w.link_hessian_gradient_array(0, j, 0), g * q, d, du_rows,
                          y.block(0, pair_index(q, j, l), rows, 1));
    }
  glma::compute_embedded_product(frame.x, d, y, d2w);
  for (long j = 0; j < q; ++j)
    for (long l = j; l < q; ++l) {
      long jl = pair_index(q, j, l);
      for (long k = 0; k < m; ++k) d2w(k, jl) += e(k, j) * dw(k, l);
      for_row_entries(terms.grad2_derivative1, l, [&](long k, double v) { d2w(k, jl) += v * dw(k, j); });
      for_row_entries(terms.grad1_derivative2, jl, [&](long k, double v) { d2w(k, jl) += v; });
      for (long k = 0; k < m; ++k) d2w(k, jl) = -d2w(k, jl);
    }
  values.sample_space_hessian->solve_columns(d2w);
  glma::compute_multiclass_scatter_product(frame.x, d2w, w.predictor_hessian_array);
  return compute_a_hessian(values.target_vector, link, values.link_workspace, values.predictor_matrix,
                           w.predictor_gradient_array, w.predictor_hessian_array, w.link_hessian_hessian_array);
}

// e2 (m x f), e2_jl the diagonal of d2H_jl: diag(E2_jl) + F_j o dw_l +
// F_l o dw_j + r3 o d2w_jl + r4 o dw_j o dw_l.
void form_hessian_diagonal_second_derivatives(mdlr::order4_regularizer_terms const& terms,
                                              n_array_view<double const, 2> dw, n_array_view<double const, 2> d2w,
                                              n_array_view<double, 2> e2) {
  long m = dw.rows(), q = dw.columns();
  e2 = 0.0;
  for (long j = 0; j < q; ++j)
    for (long l = j; l < q; ++l) {
      long jl = pair_index(q, j, l);
      for_row_entries(terms.grad2_derivative2, jl, [&](long k, double v) { e2(k, jl) += v; });
      for_row_entries(terms.grad3_derivative1, j, [&](long k, double v) { e2(k, jl) += v * dw(k, l); });
      for_row_entries(terms.grad3_derivative1, l, [&](long k, double v) { e2(k, jl) += v * dw(k, j); });
      if (!terms.grad3_weight_vector.empty())
        for (long k = 0; k < m; ++k) e2(k, jl) += terms.grad3_weight_vector[k] * d2w(k, jl);
      if (!terms.grad4_weight_vector.empty())
        for (long k = 0; k < m; ++k) e2(k, jl) += terms.grad4_weight_vector[k] * dw(k, j) * dw(k, l);
    }
}

// The Gram matrices G_u of the penalized weights for u = numerator_k /
// lambda_k^power. When u is one factor per class times 1/d there (a plain
// ridge penalty: d and its theta-derivatives share one pattern), G_u is that
// factor times G_{1/d} block by block, equal to rounding: no new product
// with the features.
class penalty_grams {
public:
  penalty_grams(terms_frame const& frame, scoped_allocator& scope)
      : frame_(frame), weights_(allocate_scoped_array<double, 1>(scope, {frame.m})),
        factors_(static_cast<std::size_t>(frame.d)) {}

  // Whether G_u is proportional so (its class factors then in factors());
  // u is left in the weight vector.
  template <class Numerator>
  bool proportional(Numerator numerator, int power) {
    auto lambda = frame_.lambda;
    long m = frame_.m, d = frame_.d, p = frame_.x.rows();
    for (long k = 0; k < m; ++k) weights_(k) = lambda(k) > 0.0 ? numerator(k) / std::pow(lambda(k), power) : 0.0;
    bool proportional = true;
    for (long c = 0; c < d && proportional; ++c) {
      bool first = true;
      double& factor = factors_[static_cast<std::size_t>(c)];
      factor = 0.0;
      for (long k = c * p; k < std::min(m, (c + 1) * p) && proportional; ++k) {
        if (!(lambda(k) > 0.0)) continue;
        double ratio = weights_(k) * lambda(k);
        if (first) factor = ratio, first = false;
        else proportional = std::fabs(ratio - factor) <= 16 * DBL_EPSILON * std::fabs(factor);
      }
    }
    return proportional;
  }
  // The factor of class c of the last proportional G_u.
  double factor(long c) const { return factors_[static_cast<std::size_t>(c)]; }

  // out = G_u.
  template <class Numerator>
  void gram(Numerator numerator, int power, n_array_subview<double, 2> out) {
    if (proportional(numerator, power)) scale_rows(frame_.s.gram.cview(), out);
    else glma::compute_embedded_gram(frame_.x, frame_.d, n_array_view<double const, 1>(weights_), out);
  }
  // out = G_u Phi, from G_{1/d} Phi of the leverages when G_u is
  // proportional to G_{1/d} (scratch: r x r, for the product otherwise).
  template <class Numerator>
  void gram_phi(Numerator numerator, int power, n_array_subview<double, 2> out, n_array_subview<double, 2> scratch) {
    if (proportional(numerator, power)) {
      scale_rows(frame_.s.gram_phi.cview(), out);
      return;
    }
    glma::compute_embedded_gram(frame_.x, frame_.d, n_array_view<double const, 1>(weights_), scratch);
    multiply(out, 1.0, const_block(scratch), false, frame_.phi, 0.0);
  }

private:
  // out = the factor of the row's class times in.
  void scale_rows(n_array_view<double const, 2> in, n_array_subview<double, 2> out) const {
    long rows = frame_.rows, d = frame_.d;
    for (long b = 0; b < rows; ++b)
      for (long a = 0; a < rows; ++a) out(a, b) = factors_[static_cast<std::size_t>(a % d)] * in(a, b);
  }

  terms_frame const& frame_;
  n_array_view<double, 1> weights_;
  std::vector<double> factors_;
};

// The special patterns of the terms, decided once. Per hyperparameter j:
// whether G_{e_j/d^2} is its class factors F_j times G_{1/d}
// (proportional), those factors, and whether they are one factor f_j for
// every class (uniform, one ridge strength); and whether the link's blocks
// were split on the contrasts.
struct term_patterns {
  std::vector<unsigned char> proportional;
  std::vector<unsigned char> uniform;
  n_array_view<double, 2> class_factors; // d x q
  bool any_uniform = false;
  bool contrasts = false;
};

term_patterns decide_term_patterns(terms_frame const& frame, glma::sample_space_shifted_hessian const& hessian,
                                   penalty_grams& grams, n_array_view<double const, 2> e, scoped_allocator& scope) {
  long d = frame.d, q = frame.q;
  term_patterns patterns{.proportional = std::vector<unsigned char>(static_cast<std::size_t>(q)),
                         .uniform = std::vector<unsigned char>(static_cast<std::size_t>(q)),
                         .class_factors = allocate_scoped_array<double, 2>(scope, {d, q}),
                         .contrasts = hessian.splits_on_contrasts()};
  for (long j = 0; j < q; ++j) {
    auto ej = e.column(j);
    bool scaled = grams.proportional([&](long k) { return ej(k); }, 2);
    patterns.proportional[static_cast<std::size_t>(j)] = scaled ? 1 : 0;
    for (long c = 0; c < d; ++c) patterns.class_factors(c, j) = grams.factor(c);
    bool same = scaled;
    for (long c = 1; c < d && same; ++c) same = patterns.class_factors(c, j) == patterns.class_factors(0, j);
    patterns.uniform[static_cast<std::size_t>(j)] = same ? 1 : 0;
  }
  patterns.any_uniform = std::find(patterns.uniform.begin(), patterns.uniform.end(), 1) != patterns.uniform.end();
  return patterns;
}

// K Q (rows x n (D - 1)) for the link split on the contrasts: column (i, l)
// = sum_c K[:, (i, c)] Q[c, l]. No columns otherwise.
n_array_view<double, 2> form_kernel_contrasts(terms_frame const& frame, bool contrasts, scoped_allocator& scope) {
  long n = frame.n, d = frame.d, rows = frame.rows;
  long contrast_rows = contrasts ? n * (d - 1) : 0;
  auto kernel_contrasts = allocate_scoped_array<double, 2>(scope, {rows, contrast_rows});
  if (!contrasts) return kernel_contrasts;
  auto basis = glma::make_contrast_basis(d);
  for (long i = 0; i < n; ++i)
    for (long l = 0; l + 1 < d; ++l) {
      double* out = &kernel_contrasts(0, i * (d - 1) + l);
      for (long t = 0; t < rows; ++t) out[t] = 0.0;
      for (long c = 0; c < d; ++c) {
        double const* column = &frame.kernel(0, i * d + c);
        double factor = basis(c, l);
        for (long t = 0; t < rows; ++t) out[t] += column[t] * factor;
      }
    }
  return kernel_contrasts;
}

// With one factor f_j the terms meet G only through V = Phi^T G Phi and
// U = Phi^T G C = V + (Phi^T G C A J^T) Psi (G C = G Phi + G C A J^T Psi):
// E_j's penalized part is f_j V and X_jl's is f_j f_l U Phi. U is kept
// transposed, its rows read as columns. Both empty without a uniform
// hyperparameter.
struct uniform_grams {
  n_array_view<double, 2> v;            // r x r: V
  n_array_view<double, 2> u_transposed; // r x r: U^T
};

uniform_grams form_uniform_grams(terms_frame const& frame, bool any_uniform, n_array_subview<double, 2> work,
                                 n_array_subview<double, 2> work2, scoped_allocator& scope) {
  long rows = frame.rows, zero_count = frame.zero_count, extent = any_uniform ? rows : 0;
  uniform_grams out{.v = allocate_scoped_array<double, 2>(scope, {extent, extent}),
                    .u_transposed = allocate_scoped_array<double, 2>(scope, {extent, extent})};
  if (!any_uniform) return out;
  // V is symmetric: its lower triangle by one triangular product, then
  // mirrored.
  linp::inplace_product(n_array_subview<double, 2>(out.v).as<linb::symmetric_structure>(), 1.0,
                        linb::transpose(frame.phi), frame.s.gram_phi.cview(), 0.0);
  linp::mirror_lower_triangle(out.v);
  for (long b = 0; b < rows; ++b)
    for (long a = 0; a < rows; ++a) work2(a, b) = out.v(a, b);
  if (zero_count > 0) {
    auto phi_curvature = work.block(0, 0, rows, zero_count);
    multiply(phi_curvature, 1.0, frame.phi, true, frame.s.gram_zero_curvature.cview(), 0.0);
    multiply(work2, 1.0, const_block(phi_curvature), false, frame.psi, 1.0);
  }
  for (long b = 0; b < rows; ++b)
    for (long a = 0; a < rows; ++a) out.u_transposed(b, a) = work2(a, b);
  return out;
}

// The terms of each hyperparameter j (r x r unless said), which the pairs
// read: with Y = H^{-1} X_b and dH_j = X_b dA_j X_b^T + diag(e_j),
// E_j = Y^T diag(e_j) Y and R_j = K dA_j K + E_j.
struct hyperparameter_terms {
  n_array_view<double, 3> ge;    // G_{e_j/d^2}
  n_array_view<double, 3> gephi; // G_{e_j/d^2} Phi
  n_array_view<double, 3> ebar;  // E_j
  n_array_view<double, 3> dak;   // dA_j K
  n_array_view<double, 3> r;     // R_j
  n_array_view<double, 3> vz;    // z x r: V_j = U^T diag(e_j) Y
  n_array_view<double, 3> svz;   // z x r: S^-1 V_j
};

hyperparameter_terms allocate_hyperparameter_terms(terms_frame const& frame, scoped_allocator& scope) {
  long rows = frame.rows, q = frame.q, z = frame.zero_count;
  return {.ge = allocate_scoped_array<double, 3>(scope, {rows, rows, q}),
          .gephi = allocate_scoped_array<double, 3>(scope, {rows, rows, q}),
          .ebar = allocate_scoped_array<double, 3>(scope, {rows, rows, q}),
          .dak = allocate_scoped_array<double, 3>(scope, {rows, rows, q}),
          .r = allocate_scoped_array<double, 3>(scope, {rows, rows, q}),
          .vz = allocate_scoped_array<double, 3>(scope, {z, rows, q}),
          .svz = allocate_scoped_array<double, 3>(scope, {z, rows, q})};
}

// The terms of hyperparameter j, and dS_j = -R_j's diagonal blocks into the
// workspace.
void form_hyperparameter_terms(terms_frame const& frame, gradient_hessian_workspace const& w,
                               term_patterns const& patterns, uniform_grams const& uniform,
                               n_array_view<double const, 2> kernel_contrasts, penalty_grams& grams,
                               n_array_view<double const, 2> e, long j, n_array_subview<double, 2> work,
                               hyperparameter_terms const& h) {
  long n = frame.n, d = frame.d, q = frame.q, g = frame.g, rows = frame.rows, zero_count = frame.zero_count;
  auto const& s = frame.s;
  auto psi = frame.psi;
  auto const& zero = frame.zero;
  auto ej = e.column(j);
  grams.gram([&](long k) { return ej(k); }, 2, h.ge.slice(j));
  grams.gram_phi([&](long k) { return ej(k); }, 2, h.gephi.slice(j), work);
  if (patterns.uniform[static_cast<std::size_t>(j)] != 0) {
    double factor = patterns.class_factors(0, j);
    for (long b = 0; b < rows; ++b)
      for (long a = 0; a < rows; ++a) {
        double sum = 0.0;
        for (long z = 0; z < zero_count; ++z) sum += psi(z, a) * ej(zero[z]) * psi(z, b);
        h.ebar.slice(j)(a, b) = factor * uniform.v(a, b) + sum;
      }
  } else {
    // E_j = Phi^T G_{e_j/d^2} Phi + Psi^T diag(e_jZ) Psi.
    auto out = h.ebar.slice(j);
    multiply(out, 1.0, frame.phi, true, const_block(h.gephi.slice(j)), 0.0);
    for (long b = 0; b < rows; ++b)
      for (long a = 0; a < rows; ++a) {
        double sum = 0.0;
        for (long z = 0; z < zero_count; ++z) sum += psi(z, a) * ej(zero[z]) * psi(z, b);
        out(a, b) += sum;
      }
  }
  apply_packed_blocks(&w.link_hessian_gradient_array(0, j, 0), g * q, d, frame.kernel, h.dak.slice(j));
  h.r.slice(j).assign(h.ebar.slice(j));
  if (patterns.contrasts) {
    // K dA_j K = (K Q) dA~_j (K Q)^T with dA~_j = Q^T dA_j Q blockwise:
    // the derivative blocks annihilate the all-ones vector as A does.
    auto curved = work.block(0, 0, rows, kernel_contrasts.columns());
    apply_contrast_blocks_right(&w.link_hessian_gradient_array(0, j, 0), g * q, d, const_block(kernel_contrasts),
                                curved);
    // R_j is symmetric: the lower triangle of the product, then mirrored.
    linp::inplace_product(n_array_subview<double, 2>(h.r.slice(j)).as<linb::symmetric_structure>(), 1.0,
                          const_block(curved), linb::transpose(const_block(kernel_contrasts)), 1.0);
    linp::mirror_lower_triangle(h.r.slice(j));
  } else {
    multiply(h.r.slice(j), 1.0, frame.kernel, false, const_block(h.dak.slice(j)), 1.0);
  }
  for (long i = 0; i < n; ++i)
    for (long a = 0; a < d; ++a)
      for (long b = a; b < d; ++b)
        w.leverage_gradient_array(pair_index(d, a, b), j, i) = -h.r.slice(j)(i * d + a, i * d + b);
  if (zero_count > 0) {
    // V_j = -J A C^T G_{e_j/d^2} Phi + diag(e_jZ) Psi: the unpenalized
    // rows of the inverse's Schur part, J A C^T = (C A J^T)^T (A symmetric).
    multiply(h.vz.slice(j), -1.0, s.complement_zero_curvature.cview(), true, const_block(h.gephi.slice(j)), 0.0);
    for (long b = 0; b < rows; ++b)
      for (long z = 0; z < zero_count; ++z) h.vz.slice(j)(z, b) += ej(zero[z]) * psi(z, b);
    h.svz.slice(j).assign(h.vz.slice(j));
    solve_schur(s.schur_factor, h.svz.slice(j));
  }
}

// Scratch of the pairs' terms (r x r, the last d x d).
struct pair_scratch {
  n_array_view<double, 2> qphi;  // X_jl's penalized part, before Phi^T
  n_array_view<double, 2> d2ak;  // d2A_jl K
  n_array_view<double, 2> g2phi; // G_{e2_jl/d^2} Phi
  n_array_view<double, 2> t;     // T_jl's diagonal block of one observation
};

// d2S_jl = T_jl + T_jl^T - (K d2A_jl K + Y^T diag(e2_jl) Y) into the
// workspace, T_jl = K dA_j R_l + E_j dA_l K + X_jl and X_jl =
// Y^T diag(e_j) H^{-1} diag(e_l) Y, only the D x D diagonal blocks.
void form_pair_terms(terms_frame const& frame, gradient_hessian_workspace const& w, term_patterns const& patterns,
                     uniform_grams const& uniform, penalty_grams& grams, n_array_view<double const, 2> e,
                     n_array_view<double const, 2> e2, hyperparameter_terms const& h, long j, long l,
                     n_array_subview<double, 2> work, n_array_subview<double, 2> work2, pair_scratch const& p) {
  long n = frame.n, d = frame.d, g = frame.g, rows = frame.rows, zero_count = frame.zero_count;
  auto const& s = frame.s;
  auto kernel = frame.kernel, phi = frame.phi, psi = frame.psi;
  auto const& zero = frame.zero;
  long jl = pair_index(frame.q, j, l);
  auto ej = e.column(j), el = e.column(l), e2jl = e2.column(jl);
  // X_jl's penalized part: Phi^T (G_{e_j e_l/d^3} - G_{e_j/d^2} N G_{e_l/d^2}) Phi.
  // The two Grams nearly cancel where the penalty is small: their
  // difference is formed before it meets Phi. With class factors F_j
  // and F_l (diagonal, commuting with the class-blocked G_{1/d}) the
  // difference is F_j (G - G N G) F_l = F_j G C F_l, G C from the
  // solved C: one product.
  bool both_uniform = patterns.uniform[static_cast<std::size_t>(j)] != 0 &&
                      patterns.uniform[static_cast<std::size_t>(l)] != 0;
  double uniform_factor = both_uniform ? patterns.class_factors(0, j) * patterns.class_factors(0, l) : 0.0;
  if (both_uniform) {
    // f_j f_l (U Phi) below.
  } else if (patterns.proportional[static_cast<std::size_t>(j)] != 0 &&
             patterns.proportional[static_cast<std::size_t>(l)] != 0) {
    for (long b = 0; b < rows; ++b)
      for (long a = 0; a < rows; ++a) work(a, b) = patterns.class_factors(a % d, l) * phi(a, b);
    multiply(p.qphi, 1.0, s.gram_complement.cview(), false, const_block(work), 0.0);
    for (long b = 0; b < rows; ++b)
      for (long a = 0; a < rows; ++a) p.qphi(a, b) *= patterns.class_factors(a % d, j);
  } else {
    grams.gram([&](long k) { return ej(k) * el(k); }, 3, work);
    multiply(work2, 1.0, const_block(h.ge.slice(j)), false, s.kernel.cview(), 0.0);
    multiply(work, -1.0, const_block(work2), false, const_block(h.ge.slice(l)), 1.0);
    multiply(p.qphi, 1.0, const_block(work), false, phi, 0.0);
  }
  apply_packed_blocks(&w.link_hessian_hessian_array(0, jl, 0), g * frame.f, d, kernel, p.d2ak);
  grams.gram_phi([&](long k) { return e2jl(k); }, 2, p.g2phi, work);
  for (long i = 0; i < n; ++i) {
    auto column = [&](auto const& matrix, long a) { return &matrix(0, i * d + a); };
    for (long a = 0; a < d; ++a)
      for (long b = 0; b < d; ++b) {
        double penalized = both_uniform ? uniform_factor * column_dot(column(uniform.u_transposed, a), column(phi, b), rows)
                                        : column_dot(column(phi, a), column(p.qphi, b), rows);
        double sum = column_dot(column(h.dak.slice(j), a), column(h.r.slice(l), b), rows) +
                     column_dot(column(h.ebar.slice(j), a), column(h.dak.slice(l), b), rows) + penalized;
        if (zero_count > 0) sum += column_dot(&h.vz.slice(j)(0, i * d + a), &h.svz.slice(l)(0, i * d + b), zero_count);
        p.t(a, b) = sum;
      }
    for (long a = 0; a < d; ++a)
      for (long b = a; b < d; ++b) {
        long ia = i * d + a, ib = i * d + b;
        double second = column_dot(column(kernel, a), column(p.d2ak, b), rows) +
                        column_dot(column(phi, a), column(p.g2phi, b), rows);
        for (long z = 0; z < zero_count; ++z) second += psi(z, ia) * e2jl(zero[z]) * psi(z, ib);
        w.leverage_hessian_array(pair_index(d, a, b), jl, i) = p.t(a, b) + p.t(b, a) - second;
      }
  }
}

} // namespace

bool compute_sample_space_leverages(glma::sample_space_shifted_hessian const& hessian, n_array_view<double const, 2> x,
                                    n_array_view<double const, 2> link_hessian, sample_space_leverage_state& state,
                                    n_array_view<double, 2> leverage) {
  auto diagonal = hessian.factored_diagonal();
  long p = x.rows(), n = x.columns(), m = diagonal.size();
  if (n == 0 || p == 0) return true;
  long d = (m + p - 1) / p, rows = n * d;
  long zero_count = 0;
  for (long j = 0; j < m; ++j)
    if (diagonal(j) == 0.0) ++zero_count;
  spread_class_grams(hessian.class_grams(), state.gram);
  if (!form_complement(hessian, link_hessian, d, state)) return false;
  gather_zero_rows(diagonal, x, d, zero_count, state.zero_rows);
  state.schur_factor.resize(zero_count, zero_count);
  state.psi.resize(zero_count, rows);
  state.phi.resize(rows, rows);
  state.gram_phi.resize(rows, rows);
  state.leverage_kernel.resize(rows, rows);
  state.gram_zero_curvature.resize(rows, zero_count);
  if (zero_count == 0) {
    // Y = diag(d)^-1 X_b C and K = K_P = G C.
    state.phi.assign(state.complement);
    state.gram_phi.assign(state.gram_complement);
    state.leverage_kernel.assign(state.gram_complement);
  } else if (!eliminate_zero_weights(link_hessian, d, state)) {
    return false;
  }
  for (long i = 0; i < n; ++i)
    for (long a = 0; a < d; ++a)
      for (long b = a; b < d; ++b) leverage(pair_index(d, a, b), i) = state.leverage_kernel(i * d + a, i * d + b);
  return true;
}

void compute_sample_space_weight_gradient(glma::sample_space_shifted_hessian const& hessian, sparse_view const& b,
                                          n_array_view<double, 2> out) {
  out = 0.0;
  for (long j = 0; j < out.columns(); ++j) for_row_entries(b, j, [&](long k, double v) { out(k, j) -= v; });
  hessian.solve_columns(out);
}

// With Y = H^{-1} X_b, K = X_b^T Y and dH_j = X_b dA_j X_b^T + diag(e_j):
// dS_j = -(K dA_j K + E_j) with E_j = Y^T diag(e_j) Y, and
// d2S_jl = T_jl + T_jl^T - (K d2A_jl K + Y^T diag(e2_jl) Y) with
// T_jl = Y^T dH_j H^{-1} dH_l Y = K dA_j R_l + E_j dA_l K + X_jl,
// R_l = K dA_l K + E_l and X_jl = Y^T diag(e_j) H^{-1} diag(e_l) Y. Only
// the D x D diagonal blocks are kept; K and E_j are symmetric, so each
// entry is a dot product of two columns.
bool compute_sample_space_terms(mdll::multilinear_loss_link const& link, value_workspace const& values,
                                gradient_hessian_workspace const& w) {
  auto const& hessian = *values.sample_space_hessian;
  auto const& terms = *w.regularizer_terms;
  auto const& s = *values.sample_space;
  auto dw = w.weight_gradient_matrix;
  long n = values.feature_matrix.columns(), d = values.predictor_matrix.rows(), m = dw.rows(), q = dw.columns();
  terms_frame frame{.x = values.feature_matrix,
                    .n = n,
                    .d = d,
                    .m = m,
                    .q = q,
                    .f = packed_size(q),
                    .g = packed_size(d),
                    .rows = n * d,
                    .s = s,
                    .lambda = hessian.factored_diagonal(),
                    .zero = {},
                    .zero_count = s.zero_rows.rows(),
                    .kernel = s.leverage_kernel.cview(),
                    .phi = s.phi.cview(),
                    .psi = s.psi.cview()};
  for (long k = 0; k < m; ++k)
    if (frame.lambda(k) == 0.0) frame.zero.push_back(k);
  auto scope = make_scoped_allocator();

  auto e = allocate_scoped_array<double, 2>(scope, {m, q});
  form_hessian_diagonal_derivatives(terms, dw, e);
  if (!form_weight_hessian(link, values, w, frame, e)) return false;
  auto e2 = allocate_scoped_array<double, 2>(scope, {m, frame.f});
  form_hessian_diagonal_second_derivatives(terms, dw, w.weight_hessian_matrix, e2);

  penalty_grams grams(frame, scope);
  auto work = allocate_scoped_array<double, 2>(scope, {frame.rows, frame.rows});
  auto work2 = allocate_scoped_array<double, 2>(scope, {frame.rows, frame.rows});
  auto patterns = decide_term_patterns(frame, hessian, grams, e, scope);
  auto kernel_contrasts = form_kernel_contrasts(frame, patterns.contrasts, scope);
  auto uniform = form_uniform_grams(frame, patterns.any_uniform, work, work2, scope);
  auto h = allocate_hyperparameter_terms(frame, scope);
  for (long j = 0; j < q; ++j) {
    bassy::check_interruption();
    form_hyperparameter_terms(frame, w, patterns, uniform, kernel_contrasts, grams, e, j, work, h);
  }
  pair_scratch pair{.qphi = allocate_scoped_array<double, 2>(scope, {frame.rows, frame.rows}),
                    .d2ak = allocate_scoped_array<double, 2>(scope, {frame.rows, frame.rows}),
                    .g2phi = allocate_scoped_array<double, 2>(scope, {frame.rows, frame.rows}),
                    .t = allocate_scoped_array<double, 2>(scope, {d, d})};
  for (long j = 0; j < q; ++j)
    for (long l = j; l < q; ++l) {
      bassy::check_interruption();
      form_pair_terms(frame, w, patterns, uniform, grams, e, e2, h, j, l, work, work2, pair);
    }
  return true;
}

} // namespace telka::glmalo
