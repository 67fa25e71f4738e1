/*
 * Computes matrices and vectors for the ALO-CV derivative code, class by class or observation by
 * observation. One pair of overloads multiplies blocks of a lower triangular factor L by the
 * features X, for all variables or for an active subset. The other two functions work on d x d
 * systems, one per observation, whose symmetric matrices arrive packed, one per column, and are
 * unpacked into scratch memory before use.
 */
#include "glm/algorithm/aloocv_value.hpp"

#include <algorithm>
#include <cstring>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "glm/algorithm/sparse_weight_matrix.hpp"
#include "glm/algorithm/symmetric_matrix_array.hpp"
#include "linear_algebra/product/product.hpp"

namespace telka::glmalo {

// Part k is the trailing w rows of L, in the nk columns from o on, times the first nk rows of X;
// rows above o would be zero, as L is lower triangular. With p = 3, m = 5 and parts of 5 and 2
// rows, o is 0 then 3, and nk is 3 then 2.
void compute_t_half_matrix(n_array_view<double const, 2> x, lower_factor_view l, glma::multipart_matrix& t) {
  long p = x.rows(), n = x.columns(), m = l.rows();
  if (n == 0) return;
  for (long k = 0; k < t.part_count; ++k) {
    auto part = t.part(k);
    long w = part.rows();
    long o = m - w;
    long nk = std::min(p, w);
    if (w == 0) continue;
    bassy::check_interruption();
    // Top rows: the class's diagonal block of L times its rows of X.
    auto top = part.block(0, 0, nk, n);
    // The triangular product overwrites its operand, so it works on a copy; the product below
    // reads x again because top no longer holds the features.
    top.assign(x.block(0, 0, nk, n));
    linp::inplace_left_product(l.block(o, o, nk, nk).as<linb::lower_triangular_structure>(), 1.0, top);
    // Rows below the block.
    linp::inplace_product(part.block(nk, 0, w - nk, n), 1.0, l.block(o + nk, o, w - nk, nk), x.block(0, 0, nk, n),
                          0.0);
  }
}

void compute_t_half_matrix(n_array_view<double const, 2> x, glma::active_variable_indexer const& indexer,
                           lower_factor_view l, glma::multipart_matrix& t) {
  long p = x.rows(), n = x.columns();
  for (long k = 0; k < indexer.num_active_classes(); ++k) {
    auto part = t.part(k);
    if (part.rows() == 0 || n == 0) continue;
    auto scope = make_scoped_allocator();
    // The slice has p columns, so X is used whole, without gathering its active rows first.
    auto slice = glma::build_sparse_slice_matrix(scope, l, indexer.active_feature_index_vector(k), p,
                                                 indexer.class_partition_matrix(0, k));
    linp::inplace_product(part, 1.0, slice, x, 0.0);
  }
}

// Writes I - A_i S_i, which need not be symmetric, so out is a full matrix.
void compute_g_submatrix(n_array_subview<double const, 2> a, n_array_subview<double const, 2> s, long i,
                         n_array_subview<double, 2> out) {
  long d = out.rows();
  if (d == 1) {
    // The library's 1 x 1 product gives -(a s) exactly: 1 - a s.
    out(0, 0) = 1.0 - a(0, i) * s(0, i);
    return;
  }
  auto scope = make_scoped_allocator();
  n_array<double, 2> ai(d, d, &scope), si(d, d, &scope);
  glma::unpack_symmetric_matrix(a.column(i), ai);
  glma::unpack_symmetric_matrix(s.column(i), si);
  linp::inplace_product(out, -1.0, ai.cview().as<linb::symmetric_structure>(), si.cview(), 0.0);
  // Must follow the product, whose factor 0.0 discards the previous contents of out.
  for (long k = 0; k < std::min(out.rows(), out.columns()); ++k) out(k, k) += 1.0;
}

// Solves system i for g_i, leaves the solution in v, and sets column i of u_tilde to u_i + S_i
// v_i. The factorizations must be ready beforehand.
void compute_u_tilde_matrix(n_array_view<double const, 2> u, n_array_view<double const, 2> g,
                            n_array_view<double const, 2> s, glma::lu_factorization_array const& factorizations,
                            n_array_view<double, 2> v, n_array_view<double, 2> u_tilde) {
  long d = u.rows(), n = u.columns();
  auto scope = make_scoped_allocator();
  n_array<double, 2> si(d, d, &scope);
  for (long i = 0; i < n; ++i) {
    bassy::check_interruption();
    auto vi = v.column(i);
    vi.assign(g.column(i));
    // The solve replaces its right-hand side, hence the copy of g into v.
    glma::solve_in_place(factorizations, i, n_array_view<double, 2>(vi.data(), d, 1));
    glma::unpack_symmetric_matrix(s.column(i), si);
    auto ui = u_tilde.column(i);
    ui.assign(u.column(i));
    // The final 1.0 keeps the u_i just copied: for d = 1, u = 2, s = 0.5 and v = 4 give 4.
    linp::inplace_product(ui, 1.0, si.cview().as<linb::symmetric_structure>(), vi, 1.0);
  }
}

} // namespace telka::glmalo
