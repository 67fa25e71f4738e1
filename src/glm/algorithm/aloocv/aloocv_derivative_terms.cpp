#include "glm/algorithm/aloocv/aloocv_derivative_terms.hpp"

#include <algorithm>
#include <utility>

#include "base/system/interruption.hpp"
#include "glm/algorithm/aloocv/aloocv_value.hpp"
#include "glm/algorithm/aloocv/symmetrized_class_blocks.hpp"
#include "glm/algorithm/multiclass_scatter_product.hpp"
#include "glm/algorithm/symmetric_patchwork_matrix.hpp"
#include "linear_algebra/product/congruent_terms.hpp"
#include "linear_algebra/product/full_symmetric.hpp"
#include "linear_algebra/product/pairwise_products.hpp"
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

using linb::transpose;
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
                   glma::block_weight_view omega, n_array_view<double, 2> h,
                   n_array_view<double const, 2> pairwise_products, bool zero_class_sums) {
  bool zero = true;
  for (long i = 0; i < omega.columns() && zero; ++i)
    for (long r = 0; r < omega.rows(); ++r) zero = zero && omega(r, i) == 0.0;
  if (!zero && indexer == nullptr && pairwise_products.size() > 0) {
    glma::compute_symmetric_patchwork_matrix(pairwise_products, x.rows(), omega, h.as<linb::symmetric_structure>(),
                                             zero_class_sums);
    return;
  }
  if (!zero) {
    glma::compute_symmetric_patchwork_matrix(x, indexer, omega, h.as<linb::symmetric_structure>());
    return;
  }
  long m = h.rows();
  for (long j = 0; j < m; ++j)
    for (long i = j; i < m; ++i) h(i, j) = 0.0;
}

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
  long block = std::max(1L, static_cast<long>(block_cost / std::max(1.0, static_cast<double>(m) * m)));
  for (long first = 0; first < columns; first += block) {
    bassy::check_interruption();
    apply(first, std::min(block, columns - first));
  }
}

// The number of observations whose columns of the block arrays of the
// leverage derivatives are held at once: about 2^19 doubles (4 MiB) per
// array, at least one.
long observation_block(long m, long d) { return std::max(1L, (1L << 19) / std::max(1L, m * d)); }

// Memory for the block arrays: the caller's kept storage when there is one.
n_array_view<double, 1> block_buffer(scoped_allocator& scope, n_array<double, 1>* kept, long size) {
  if (kept == nullptr) return allocate_scoped_array<double, 1>(scope, {size});
  kept->resize(size);
  return kept->view();
}

// M = L H L^T in place of the symmetric H (lower triangle significant) for
// the inverse factor L: with it Z_i^T H Z_i = T_i^T M T_i, Z = L^T T.
void congruence_in_place(lower_factor_view l, double* h, long m) {
  n_array_view<double, 2> a(h, m, m);
  linp::mirror_lower_triangle(a);
  // A = L H, then A^T = H L^T (H symmetric) and M = L A^T.
  for_column_blocks(m, m, [&](long first, long count) {
    linp::inplace_left_product(l, 1.0, n_array_view<double, 2>(h + first * m, m, count));
  });
  for (long j = 0; j < m; ++j)
    for (long i = j + 1; i < m; ++i) std::swap(a(i, j), a(j, i));
  for_column_blocks(m, m, [&](long first, long count) {
    linp::inplace_left_product(l, 1.0, n_array_view<double, 2>(h + first * m, m, count));
  });
}

// out = the trailing products M[o_k.., o_k..] T_k[:, first..first+count-1]
// for every part k of T (o_k = m - w_k), stored like the parts of T: product
// k (w_k x count) from row o'_k count of out, o'_k the part's row offset in
// the multipart layout. Row r of product k is row o_k + r of M times the
// column of T_k (zero above row o_k): the rows that a dot with a part
// j >= k reads.
void trailing_multipart_product(double const* mat, long m, glma::multipart_matrix const& t, long first, long count,
                                double* out) {
  n_array_view<double const, 2> full(mat, m, m);
  for (long k = 0; k < t.part_count; ++k) {
    long w = t.part_rows(k), o = m - w;
    if (w == 0) continue;
    linp::inplace_product(n_array_view<double, 2>(out + t.offset_vector[k] * count, w, count), 1.0,
                          full.block(o, o, w, w), t.part(k).block(0, first, w, count), 0.0);
  }
}

// Columns first.. of T, from column `first` of *matrix.
struct t_columns {
  glma::multipart_matrix const* matrix;
  long first;
};

// The columns first..first+count-1 of T: those of the caller's T when it
// holds all n columns; otherwise (the dense model, and a sparse model of one
// predictor row over its weights' own rows, whose states keep at most a
// block of T) formed in `formed` from those of X. T has the dense layout in
// both cases: every class from its first weight on.
t_columns columns_of_t(gradient_hessian_helper_workspace const& in, long first, long count,
                       glma::multipart_matrix& formed) {
  auto const& t = *in.t_half_matrix;
  auto x = in.feature_matrix;
  long m = in.weight_gradient_matrix.rows(), n = x.columns(), d = in.predictor_gradient_array.extent(0);
  if (t.column_count == n && t.part_count == d) return {&t, first};
  if (formed.column_count != count) formed = glma::multipart_matrix(d, x.rows(), count, m);
  compute_t_half_matrix(n_array_view<double const, 2>(x.data() + first * x.stride(1), x.rows(), count),
                        in.inverse_cholesky_factor, formed);
  return {&formed, 0};
}

// The leverage derivatives with every dH_j and d2H_jl diagonal (the
// regularizer alone, for a link with zero third derivatives): Z = L^T T,
// P_j = dH_j Z by scaling, Q_j = L P_j, and Z^T d2H Z as weighted dots.
void leverage_derivatives_of_diagonal_terms(gradient_hessian_helper_workspace const& in,
                                            gradient_hessian_workspace_helper_terms const& out, scoped_allocator& scope,
                                            double const* dh, double const* d2h, long q) {
  auto x = in.feature_matrix;
  long m = in.weight_gradient_matrix.rows(), n = x.columns(), d = in.predictor_gradient_array.extent(0);
  glma::multipart_matrix formed;
  long block = std::min(n, observation_block(m, d));
  auto* kept = in.block_storage;
  auto zb = block_buffer(scope, kept ? &kept->z_block : nullptr, m * block * d);
  auto pb = block_buffer(scope, kept ? &kept->p_block : nullptr, m * block * d * q);
  for (long first = 0; first < n; first += block) {
    bassy::check_interruption();
    long count = std::min(block, n - first), columns = count * d;
    n_array_view<double, 3> z(zb.data(), m, count, d);
    auto t = columns_of_t(in, first, count, formed);
    glma::inplace_multipart_transpose_product(in.inverse_cholesky_factor, *t.matrix, t.first, count, z);
    auto column = [&](double const* base, long i, long a) { return base + m * (i + count * a); };
    for (long j = 0; j < q; ++j) {
      double const* h = dh + j * m * m;
      double* p = pb.data() + j * m * columns;
      for (long c = 0; c < columns; ++c)
        for (long r = 0; r < m; ++r) p[r + c * m] = h[r + r * m] * z.data()[r + c * m];
    }
    // dS_i/dtheta_j = -Z_i^T dH_j Z_i.
    for (long i = 0; i < count; ++i)
      for (long j = 0; j < q; ++j)
        for (long a = 0; a < d; ++a)
          for (long b = a; b < d; ++b)
            out.leverage_gradient_array(pair_index(d, a, b), j, first + i) =
                -dot(column(z.data(), i, a), column(pb.data() + j * m * columns, i, b), m);
    // Q_j = C^{-1} P_j = L P_j; Q_j^T Q_l = Z^T dH_j H^{-1} dH_l Z.
    linp::inplace_left_product(in.inverse_cholesky_factor, 1.0, n_array_view<double, 2>(pb.data(), m, columns * q));
    for (long j = 0; j < q; ++j) {
      for (long l = j; l < q; ++l) {
        long jl = pair_index(q, j, l);
        double const* h = d2h + jl * m * m;
        double const* qj = pb.data() + j * m * columns;
        double const* ql = pb.data() + l * m * columns;
        for (long i = 0; i < count; ++i)
          for (long a = 0; a < d; ++a)
            for (long b = a; b < d; ++b) {
              double s = j == l ? 2.0 * dot(column(qj, i, a), column(qj, i, b), m)
                                : dot(column(qj, i, a), column(ql, i, b), m) + dot(column(ql, i, a), column(qj, i, b), m);
              double const* za = column(z.data(), i, a);
              double const* zb_ = column(z.data(), i, b);
              double curvature = 0.0;
              for (long k = 0; k < m; ++k) curvature += h[k + k * m] * za[k] * zb_[k];
              out.leverage_hessian_array(pair_index(d, a, b), jl, first + i) = s - curvature;
            }
      }
    }
  }
}

// M_j = L dH_j L^T in place of dH_j and K_jl = M_j M_l + M_l M_j -
// L d2H_jl L^T in place of d2H_jl, both m x m and full.
void form_congruent_terms(lower_factor_view factor, long m, double* dh, double* d2h, long q) {
  long f = packed_size(q);
  for (long j = 0; j < q; ++j) congruence_in_place(factor, dh + j * m * m, m);
  for (long jl = 0; jl < f; ++jl) congruence_in_place(factor, d2h + jl * m * m, m);
  for (long j = 0; j < q; ++j) {
    n_array_view<double const, 2> mj(dh + j * m * m, m, m);
    for (long l = j; l < q; ++l) {
      n_array_view<double const, 2> ml(dh + l * m * m, m, m);
      double* k = d2h + pair_index(q, j, l) * m * m;
      for_column_blocks(m, m, [&](long first, long count) {
        n_array_view<double, 2> kb(k + first * m, m, count);
        if (j == l) {
          linp::inplace_product(kb, 2.0, mj, mj.block(0, first, m, count), -1.0);
        } else {
          linp::inplace_product(kb, 1.0, mj, ml.block(0, first, m, count), -1.0);
          linp::inplace_product(kb, 1.0, ml, mj.block(0, first, m, count), 1.0);
        }
      });
    }
  }
}

// A = L^T B L in place of the full symmetric B.
void transpose_congruence_in_place(lower_factor_view l, double* h, long m) {
  n_array_view<double, 2> a(h, m, m);
  for_column_blocks(m, m, [&](long first, long count) {
    linp::inplace_left_product(linb::transpose(l), 1.0, n_array_view<double, 2>(h + first * m, m, count));
  });
  for (long j = 0; j < m; ++j)
    for (long i = j + 1; i < m; ++i) std::swap(a(i, j), a(j, i));
  for_column_blocks(m, m, [&](long first, long count) {
    linp::inplace_left_product(linb::transpose(l), 1.0, n_array_view<double, 2>(h + first * m, m, count));
  });
}

// The leverage derivatives of a sparse model. With M_j = L dH_j L^T and
// K_jl = M_j M_l + M_l M_j - L d2H_jl L^T (formed in place of dH and d2H):
// Z = L^T T gives dS_i/dtheta_j = -Z_i^T dH_j Z_i = -T_i^T M_j T_i and
// d2S_i/dtheta_j dtheta_l = Z_i^T (dH_j H^{-1} dH_l + dH_l H^{-1} dH_j -
// d2H_jl) Z_i = T_i^T K_jl T_i. Column i of part k of T is zero above row
// o_k, so entry (a, b), a <= b, is the dot of part b's column with rows o_b..
// of (M T_a): one m x m product per matrix and a product over the trailing
// rows of each part per observation column, none spent on zeros.
void leverage_derivatives_of_congruent_terms(gradient_hessian_helper_workspace const& in,
                                             gradient_hessian_workspace_helper_terms const& out,
                                             scoped_allocator& scope, double* dh, double* d2h, long q) {
  long m = in.weight_gradient_matrix.rows(), n = in.feature_matrix.columns(), f = packed_size(q);
  long d = in.predictor_gradient_array.extent(0);
  form_congruent_terms(in.inverse_cholesky_factor, m, dh, d2h, q);
  long block = std::min(n, observation_block(m, d));
  auto* kept = in.block_storage;
  glma::multipart_matrix formed;
  // Every block has the layout of the first: its memory is taken once.
  n_array_view<double, 1> buffer;
  for (long first = 0; first < n; first += block) {
    bassy::check_interruption();
    long count = std::min(block, n - first);
    auto columns = columns_of_t(in, first, count, formed);
    auto const& t = *columns.matrix;
    if (buffer.size() == 0) buffer = block_buffer(scope, kept ? &kept->p_block : nullptr, t.row_count * block);
    // Column i of part a of T, and its offset in the trailing products.
    auto t_column = [&](long i, long a) { return t.part(a).data() + (columns.first + i) * t.part_rows(a); };
    auto product_column = [&](long i, long a, long b) {
      return buffer.data() + t.offset_vector[a] * count + i * t.part_rows(a) + (t.part_rows(a) - t.part_rows(b));
    };
    auto contract = [&](long i, long a, long b) { return dot(t_column(i, b), product_column(i, a, b), t.part_rows(b)); };
    for (long j = 0; j < q; ++j) {
      trailing_multipart_product(dh + j * m * m, m, t, columns.first, count, buffer.data());
      for (long i = 0; i < count; ++i)
        for (long a = 0; a < d; ++a)
          for (long b = a; b < d; ++b) out.leverage_gradient_array(pair_index(d, a, b), j, first + i) = -contract(i, a, b);
    }
    for (long jl = 0; jl < f; ++jl) {
      trailing_multipart_product(d2h + jl * m * m, m, t, columns.first, count, buffer.data());
      for (long i = 0; i < count; ++i)
        for (long a = 0; a < d; ++a)
          for (long b = a; b < d; ++b) out.leverage_hessian_array(pair_index(d, a, b), jl, first + i) = contract(i, a, b);
    }
  }
}

// Models of at most this many weights form their dense congruent terms by
// two-sided triangular products, one library call of m^3 operations each
// (a tenth of a second at most); larger ones keep the column blocks with
// interruption checks between them.
constexpr long two_sided_weight_limit = 1600;

// The leverage derivatives of the dense model, where X_i is x_i in the
// rows of every class (o_k = k p', n_k = min(p', m - o_k) of them): with
// W_j = L^T M_j L = H^{-1} dH_j H^{-1} and V_jl = L^T K_jl L,
// dS_i/dtheta_j [(a, b)] = -x_i^T W_j[a, b] x_i and d2S_i [(a, b)] =
// x_i^T V_jl[a, b] x_i over the class blocks [a, b] (n_a x n_b). Such a form
// is the dot product of the packed products x_f x_g (f <= g) of x_i with the
// block symmetrized and packed the same way (x^T B x = sum_f B_ff x_f^2 +
// sum_{f<g} (B_fg + B_gf) x_f x_g): all of them are one product of the
// symmetrized blocks with the packed products of a block of observations,
// p'(p'+1)/2 operations per block pair and observation where a product of
// the block with x_i and a dot take 2 p'^2. The blocks are read from the
// lower triangles of W and V.
void leverage_derivatives_of_dense_model(gradient_hessian_helper_workspace const& in,
                                         gradient_hessian_workspace_helper_terms const& out, scoped_allocator& scope,
                                         double* dh, double* d2h, long q) {
  auto x = in.feature_matrix;
  auto l = in.inverse_cholesky_factor;
  long p = x.rows(), n = x.columns(), m = l.rows(), d = in.predictor_gradient_array.extent(0), f = packed_size(q);
  long g = packed_size(d), pairs = packed_size(p);
  if (m <= two_sided_weight_limit) {
    linp::inplace_dense_congruent_terms(in.cholesky_factor, l, m, dh, d2h, q);
  } else {
    form_congruent_terms(l, m, dh, d2h, q);
    for (long j = 0; j < q; ++j) transpose_congruence_in_place(l, dh + j * m * m, m);
    for (long jl = 0; jl < f; ++jl) transpose_congruence_in_place(l, d2h + jl * m * m, m);
  }
  // Rows g k .. g k + g - 1: the symmetrized class blocks of the k-th matrix
  // Y, times the sign.
  long rows = g * (q + f);
  auto blocks = allocate_scoped_array<double, 2>(scope, {rows, pairs});
  auto symmetrize = [&](double const* y, double sign, long k) {
    fill_symmetrized_class_blocks(n_array_view<double const, 2>(y, m, m), p, d, sign,
                                  blocks.block(g * k, 0, g, pairs));
  };
  // The gradient forms carry their minus sign in their blocks.
  for (long j = 0; j < q; ++j) symmetrize(dh + j * m * m, -1.0, j);
  for (long jl = 0; jl < f; ++jl) symmetrize(d2h + jl * m * m, 1.0, q + jl);

  // The forms of all observations, one product of the blocks with their
  // pairwise products, then split between the two leverage derivative
  // arrays.
  auto forms = allocate_scoped_array<double, 2>(scope, {rows, n});
  linp::inplace_pairwise_forms(forms, n_array_view<double const, 2>(blocks), x);
  for (long i = 0; i < n; ++i) {
    std::copy_n(&forms(0, i), g * q, &out.leverage_gradient_array(0, 0, i));
    std::copy_n(&forms(g * q, i), g * f, &out.leverage_hessian_array(0, 0, i));
  }
}

// The coefficient of the penalized weights in the diagonal m x m matrix h:
// false unless h is that coefficient times the penalized pattern.
bool penalized_coefficient(double const* h, n_array_view<double const, 1> pattern, long m, double& coefficient) {
  coefficient = 0.0;
  bool seen = false;
  for (long k = 0; k < m; ++k) {
    double v = h[k + k * m];
    if (pattern(k) == 0.0) {
      if (v != 0.0) return false;
    } else if (!seen) {
      coefficient = v;
      seen = true;
    } else if (v != coefficient) {
      return false;
    }
  }
  return true;
}

bool all_zero(n_array_view<double const, 3> a) {
  for (long k = 0; k < a.size(); ++k)
    if (a.data()[k] != 0.0) return false;
  return true;
}

// The leverage derivatives from the decomposition that gave S, when every
// dH_j and d2H_jl is a multiple of the penalized pattern and the link
// Hessians do not move (so that H stays c Z Z^T + rho P); false, with
// nothing written, otherwise.
bool spectral_leverage_derivatives(gradient_hessian_helper_workspace const& in,
                                   gradient_hessian_workspace_helper_terms const& out, double const* dh,
                                   double const* d2h, long q) {
  auto const& spectrum = *in.spectrum;
  long m = in.weight_gradient_matrix.rows(), f = packed_size(q);
  auto pattern = spectrum.penalized_pattern.cview();
  if (pattern.extent() != m || in.predictor_gradient_array.extent(0) != 1) return false;
  if (!all_zero(in.link_hessian_gradient_array) || !all_zero(out.link_hessian_hessian_array)) return false;
  auto scope = make_scoped_allocator();
  auto delta = allocate_scoped_array<double, 1>(scope, {q});
  auto epsilon = allocate_scoped_array<double, 1>(scope, {f});
  for (long j = 0; j < q; ++j)
    if (!penalized_coefficient(dh + j * m * m, pattern, m, delta(j))) return false;
  for (long jl = 0; jl < f; ++jl)
    if (!penalized_coefficient(d2h + jl * m * m, pattern, m, epsilon(jl))) return false;
  compute_spectral_leverage_derivatives(in.spectral_sums, n_array_view<double const, 1>(delta),
                                        n_array_view<double const, 1>(epsilon), out.leverage_gradient_array,
                                        out.leverage_hessian_array);
  return true;
}

} // namespace

void compute_b_hat_gradient(n_array_view<double, 2> out, lower_factor_view c, sparse_view const& b) {
  out = 0.0;
  long q = out.columns();
  for (long j = 0; j < q; ++j) {
    auto row = sparse_row(b, j);
    for (long k = 0; k < row.count; ++k) out(row.columns[k], j) -= row.values[k];
  }
  lins::inplace_cholesky_solve(c, out);
}

void compute_b_hat_hessian(n_array_view<double, 2> out, lower_factor_view c, n_array_view<double const, 2> dw,
                           n_array_view<double const, 3> dh, sparse_view const& e, sparse_view const& b2) {
  long q = dw.columns();
  for (long j = 0; j < q; ++j) {
    for (long l = j; l < q; ++l) {
      long pair = pair_index(q, j, l);
      auto r = out.column(pair);
      linp::inplace_product(r, -1.0, dh.slice(j).as<linb::symmetric_structure>(), dw.column(l), 0.0);
      auto erow = sparse_row(e, l);
      for (long k = 0; k < erow.count; ++k) r(erow.columns[k]) -= erow.values[k] * dw(erow.columns[k], j);
      auto brow = sparse_row(b2, pair);
      for (long k = 0; k < brow.count; ++k) r(brow.columns[k]) -= brow.values[k];
    }
  }
  lins::inplace_cholesky_solve(c, out);
}

bool compute_a_gradient(mdll::multilinear_loss_link const& link, n_array_view<double const, 1> y,
                        n_array_view<double const, 2> u, mdll::loss_link_workspace const* link_workspace,
                        n_array_view<double const, 3> du, n_array_view<double, 3> out) {
  return link.compute_derivative3_contraction(link_workspace, y, u, du, out);
}

bool compute_a_hessian(n_array_view<double const, 1> y, mdll::multilinear_loss_link const& link,
                       mdll::loss_link_workspace const* link_workspace, n_array_view<double const, 2> u,
                       n_array_view<double const, 3> du, n_array_view<double const, 3> d2u,
                       n_array_view<double, 3> out) {
  if (!link.compute_derivative4_contraction(link_workspace, y, u, du, out)) return false;
  auto scope = make_scoped_allocator();
  auto curvature = allocate_scoped_array<double, 3>(scope, {out.extent(0), out.extent(1), out.extent(2)});
  if (!link.compute_derivative3_contraction(link_workspace, y, u, d2u, curvature)) return false;
  for (long k = 0; k < out.size(); ++k) out.data()[k] += curvature.data()[k];
  return true;
}

n_array_view<double, 3> compute_subobjective_hessian_gradient(scoped_allocator& scope, n_array_view<double const, 2> x,
                                                              glma::active_variable_indexer const* indexer,
                                                              n_array_view<double const, 2> dw,
                                                              n_array_view<double const, 3> da,
                                                              mdlr::order4_regularizer_terms const& terms,
                                                              n_array_view<double const, 2> pairwise_products,
                                                              bool zero_class_sums) {
  long m = dw.rows(), q = dw.columns(), n = x.columns(), g = da.extent(0);
  auto out = allocate_scoped_array<double, 3>(scope, {m, m, q});
  for (long j = 0; j < q; ++j) {
    auto h = out.slice(j);
    glma::block_weight_view omega(da.data() + j * g, {g, n}, {1, g * q});
    add_patchwork(x, indexer, omega, h, pairwise_products, zero_class_sums);
    add_sparse_diagonal(terms.grad2_derivative1, j, h);
    if (!terms.grad3_weight_vector.empty()) {
      for (long k = 0; k < m; ++k) h(k, k) += terms.grad3_weight_vector[k] * dw(k, j);
    }
  }
  return out;
}

n_array_view<double, 3> compute_subobjective_hessian_hessian(scoped_allocator& scope, n_array_view<double const, 2> x,
                                                             glma::active_variable_indexer const* indexer,
                                                             n_array_view<double const, 2> dw,
                                                             n_array_view<double const, 2> d2w,
                                                             n_array_view<double const, 3> d2a,
                                                             mdlr::order4_regularizer_terms const& terms,
                                                             n_array_view<double const, 2> pairwise_products,
                                                             bool zero_class_sums) {
  long m = dw.rows(), q = dw.columns(), f = packed_size(q), n = x.columns(), g = d2a.extent(0);
  auto out = allocate_scoped_array<double, 3>(scope, {m, m, f});
  for (long j = 0; j < q; ++j) {
    for (long l = j; l < q; ++l) {
      long jl = pair_index(q, j, l);
      auto h = out.slice(jl);
      glma::block_weight_view omega(d2a.data() + jl * g, {g, n}, {1, g * f});
      add_patchwork(x, indexer, omega, h, pairwise_products, zero_class_sums);
      add_sparse_diagonal(terms.grad2_derivative2, jl, h);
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

bool gradient_hessian_workspace_computation_helper::compute_terms(mdll::multilinear_loss_link const& link,
                                                                  gradient_hessian_helper_workspace const& in,
                                                                  gradient_hessian_workspace_helper_terms const& out) {
  auto const& terms = *in.regularizer_terms;
  auto x = in.feature_matrix;
  long m = in.weight_gradient_matrix.rows(), q = in.weight_gradient_matrix.columns(), f = packed_size(q);
  auto scope = make_scoped_allocator();

  // dH_j, d2w, d2U, d2A and d2H_jl: none of them depends on the leverage
  // derivatives, which follow from them observation by observation below.
  // The derivatives of the link's blocks keep the blocks' zero row sums.
  bool zero_class_sums = link.has_shift_invariant_loss();
  auto dh = compute_subobjective_hessian_gradient(scope, x, in.active_indexer, in.weight_gradient_matrix,
                                                  in.link_hessian_gradient_array, terms, in.pairwise_products,
                                                  zero_class_sums);
  compute_b_hat_hessian(out.weight_hessian_matrix, in.cholesky_factor, in.weight_gradient_matrix, dh,
                        terms.grad2_derivative1, terms.grad1_derivative2);
  if (in.spectrum != nullptr) {
    glma::compute_own_rows_scatter_product(x, out.weight_hessian_matrix, out.predictor_hessian_array);
  } else if (in.active_indexer != nullptr) {
    glma::compute_multiclass_scatter_product(x, out.weight_hessian_matrix, in.active_indexer->active_index_vector,
                                             out.predictor_hessian_array);
  } else {
    glma::compute_multiclass_scatter_product(x, out.weight_hessian_matrix, out.predictor_hessian_array);
  }
  if (!compute_a_hessian(in.target_vector, link, in.link_workspace, in.predictor_matrix, in.predictor_gradient_array,
                         out.predictor_hessian_array, out.link_hessian_hessian_array))
    return false;
  auto d2h = compute_subobjective_hessian_hessian(scope, x, in.active_indexer, in.weight_gradient_matrix,
                                                  out.weight_hessian_matrix, out.link_hessian_hessian_array, terms,
                                                  in.pairwise_products, zero_class_sums);

  // The leverage derivatives, observation block by observation block.
  bool diagonal = true;
  for (long j = 0; j < q && diagonal; ++j) diagonal = is_diagonal(dh.data() + j * m * m, m);
  for (long jl = 0; jl < f && diagonal; ++jl) diagonal = is_diagonal(d2h.data() + jl * m * m, m);
  if (diagonal && in.spectrum != nullptr && spectral_leverage_derivatives(in, out, dh.data(), d2h.data(), q))
    return true;
  if (diagonal) {
    leverage_derivatives_of_diagonal_terms(in, out, scope, dh.data(), d2h.data(), q);
  } else if (in.active_indexer == nullptr) {
    leverage_derivatives_of_dense_model(in, out, scope, dh.data(), d2h.data(), q);
  } else {
    leverage_derivatives_of_congruent_terms(in, out, scope, dh.data(), d2h.data(), q);
  }
  return true;
}

} // namespace telka::glmalo
