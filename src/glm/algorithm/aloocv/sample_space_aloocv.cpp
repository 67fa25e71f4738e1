#include "glm/algorithm/aloocv/sample_space_aloocv.hpp"

#include <algorithm>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "glm/algorithm/aloocv/aloocv_derivative_terms.hpp"
#include "glm/algorithm/class_embedding_product.hpp"
#include "glm/algorithm/multiclass_scatter_product.hpp"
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

long class_weights(long p, long m, long c) { return std::max(0L, std::min(p, m - c * p)); }

// Plain left-to-right dot product of column a of one matrix with column b of
// another, both m x (any) with contiguous columns.
double column_dot(n_array_subview<double const, 2> u, long a, n_array_subview<double const, 2> v, long b) {
  long m = u.rows();
  double const* x = &u(0, a);
  double const* y = &v(0, b);
  double sum = 0.0;
  for (long k = 0; k < m; ++k) sum += x[k] * y[k];
  return sum;
}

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
        for (long c = 0; c < d; ++c) sum += a[row <= c ? pair_index(d, row, c) : pair_index(d, c, row)] * in(i * d + c, t);
        out(i * d + row, t) = sum;
      }
    }
}

// out = X_b blockdiag(blocks) K[:, columns] + diag(e) Z[:, columns]: a
// derivative of H (data part and diagonal) times the columns of Z, with
// K = X_b^T Z. `scratch` is nD x (column count).
void apply_hessian_derivative(n_array_view<double const, 2> x, long d, double const* blocks, long stride,
                              n_array_subview<double const, 2> k_columns, n_array_subview<double const, 1> e,
                              n_array_subview<double const, 2> z_columns, n_array_subview<double, 2> scratch,
                              n_array_subview<double, 2> out) {
  apply_packed_blocks(blocks, stride, d, k_columns, scratch);
  glma::compute_embedded_product(x, d, n_array_subview<double const, 2>(scratch), out);
  long m = out.rows();
  for (long t = 0; t < out.columns(); ++t)
    for (long k = 0; k < m; ++k) out(k, t) += e(k) * z_columns(k, t);
}

// The number of observations whose columns of the m x nD products are held
// at once: about 2^20 doubles (8 MiB) per array, at least one.
long observation_block(long m, long d) { return std::max(1L, (1L << 20) / std::max(1L, m * d)); }

} // namespace

void compute_sample_space_leverages(glma::sample_space_shifted_hessian const& hessian, n_array_view<double const, 2> x,
                                    n_array_view<double, 2> solution, n_array_view<double, 2> leverage) {
  long p = x.rows(), n = x.columns(), m = solution.rows();
  if (n == 0) return;
  long d = solution.columns() / n;
  solution = 0.0;
  for (long i = 0; i < n; ++i)
    for (long c = 0; c < d; ++c)
      for (long f = 0; f < class_weights(p, m, c); ++f) solution(c * p + f, i * d + c) = x(f, i);
  hessian.solve_columns(solution);
  // S_i[a, b] = x_i^T (rows of class a of Z's column i D + b).
  for (long i = 0; i < n; ++i)
    for (long a = 0; a < d; ++a)
      for (long b = a; b < d; ++b) {
        double const* column = &solution(a * p, i * d + b);
        double sum = 0.0;
        for (long f = 0; f < class_weights(p, m, a); ++f) sum += x(f, i) * column[f];
        leverage(pair_index(d, a, b), i) = sum;
      }
}

void compute_sample_space_weight_gradient(glma::sample_space_shifted_hessian const& hessian, sparse_view const& b,
                                          n_array_view<double, 2> out) {
  out = 0.0;
  for (long j = 0; j < out.columns(); ++j) for_row_entries(b, j, [&](long k, double v) { out(k, j) -= v; });
  hessian.solve_columns(out);
}

bool compute_sample_space_terms(mdll::multilinear_loss_link const& link, value_workspace const& values,
                                gradient_hessian_workspace const& w) {
  auto const& hessian = *values.sample_space_hessian;
  auto const& terms = *w.regularizer_terms;
  auto x = values.feature_matrix;
  auto z = values.sample_space_solution;
  auto dw = w.weight_gradient_matrix;
  auto d2w = w.weight_hessian_matrix;
  long n = x.columns(), d = values.predictor_matrix.rows(), m = dw.rows(), q = dw.columns();
  long f = packed_size(q), g = packed_size(d), rows = n * d;
  auto scope = make_scoped_allocator();

  // e_j: the diagonal of dH_j, diag(E_j) + r3 o dw_j.
  auto e = allocate_scoped_array<double, 2>(scope, {m, q});
  e = 0.0;
  for (long j = 0; j < q; ++j) {
    for_row_entries(terms.grad2_derivative1, j, [&](long k, double v) { e(k, j) += v; });
    if (!terms.grad3_weight_vector.empty())
      for (long k = 0; k < m; ++k) e(k, j) += terms.grad3_weight_vector[k] * dw(k, j);
  }

  // d2w_jl = -H^{-1}(dH_j dw_l + E_l o dw_j + B2_jl), the data part of
  // dH_j dw_l being X_b dA_j (X_b^T dw_l), and X_b^T dw_l the predictor
  // derivatives du_l.
  auto du_rows = allocate_scoped_array<double, 2>(scope, {rows, 1});
  auto y = allocate_scoped_array<double, 2>(scope, {rows, f});
  for (long j = 0; j < q; ++j)
    for (long l = j; l < q; ++l) {
      for (long i = 0; i < n; ++i)
        for (long c = 0; c < d; ++c) du_rows(i * d + c, 0) = w.predictor_gradient_array(c, l, i);
      apply_packed_blocks(&w.link_hessian_gradient_array(0, j, 0), g * q, d, du_rows,
                          y.block(0, pair_index(q, j, l), rows, 1));
    }
  glma::compute_embedded_product(x, d, y, d2w);
  for (long j = 0; j < q; ++j)
    for (long l = j; l < q; ++l) {
      long jl = pair_index(q, j, l);
      for (long k = 0; k < m; ++k) d2w(k, jl) += e(k, j) * dw(k, l);
      for_row_entries(terms.grad2_derivative1, l, [&](long k, double v) { d2w(k, jl) += v * dw(k, j); });
      for_row_entries(terms.grad1_derivative2, jl, [&](long k, double v) { d2w(k, jl) += v; });
      for (long k = 0; k < m; ++k) d2w(k, jl) = -d2w(k, jl);
    }
  hessian.solve_columns(d2w);
  glma::compute_multiclass_scatter_product(x, d2w, w.predictor_hessian_array);
  if (!compute_a_hessian(values.target_vector, link, values.link_workspace, values.predictor_matrix,
                         w.predictor_gradient_array, w.predictor_hessian_array, w.link_hessian_hessian_array))
    return false;

  // e2_jl: the diagonal of d2H_jl, diag(E2_jl) + F_j o dw_l + F_l o dw_j +
  // r3 o d2w_jl + r4 o dw_j o dw_l.
  auto e2 = allocate_scoped_array<double, 2>(scope, {m, f});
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

  // With K = X_b^T Z = X_b^T H^{-1} X_b and P_j = dH_j Z, Q_j = H^{-1} P_j:
  // dS_i/dtheta_j = -Z_i^T P_j,i and d2S_i/dtheta_j dtheta_l =
  // P_j,i^T Q_l,i + Q_l,i^T P_j,i - Z_i^T d2H_jl Z_i, by blocks of
  // observations.
  auto kernel = allocate_scoped_array<double, 2>(scope, {rows, rows});
  glma::compute_embedded_transpose_product(x, d, z, kernel);
  long block = std::min(n, observation_block(m, d)), width = block * d;
  auto scratch = allocate_scoped_array<double, 2>(scope, {rows, width});
  auto p = allocate_scoped_array<double, 3>(scope, {m, width, q});
  auto solved = allocate_scoped_array<double, 3>(scope, {m, width, q});
  auto second = allocate_scoped_array<double, 2>(scope, {m, width});
  for (long first = 0; first < n; first += block) {
    bassy::check_interruption();
    long count = std::min(block, n - first), columns = count * d;
    auto k_columns = kernel.block(0, first * d, rows, columns);
    auto z_columns = z.block(0, first * d, m, columns);
    auto work = scratch.block(0, 0, rows, columns);
    auto pj = [&](long j) { return p.slice(j).block(0, 0, m, columns); };
    auto qj = [&](long j) { return solved.slice(j).block(0, 0, m, columns); };
    for (long j = 0; j < q; ++j) {
      apply_hessian_derivative(x, d, &w.link_hessian_gradient_array(0, j, 0), g * q, k_columns, e.column(j), z_columns,
                               work, pj(j));
      for (long i = 0; i < count; ++i)
        for (long a = 0; a < d; ++a)
          for (long b = a; b < d; ++b)
            w.leverage_gradient_array(pair_index(d, a, b), j, first + i) =
                -column_dot(z_columns, i * d + a, pj(j), i * d + b);
      qj(j).assign(pj(j));
      hessian.solve_columns(qj(j));
    }
    auto r = second.block(0, 0, m, columns);
    for (long j = 0; j < q; ++j)
      for (long l = j; l < q; ++l) {
        long jl = pair_index(q, j, l);
        apply_hessian_derivative(x, d, &w.link_hessian_hessian_array(0, jl, 0), g * f, k_columns, e2.column(jl),
                                 z_columns, work, r);
        for (long i = 0; i < count; ++i)
          for (long a = 0; a < d; ++a)
            for (long b = a; b < d; ++b) {
              long ia = i * d + a, ib = i * d + b;
              w.leverage_hessian_array(pair_index(d, a, b), jl, first + i) =
                  column_dot(pj(j), ia, qj(l), ib) + column_dot(qj(l), ia, pj(j), ib) - column_dot(r, ia, z_columns, ib);
            }
      }
  }
  return true;
}

} // namespace telka::glmalo
