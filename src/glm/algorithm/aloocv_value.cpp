#include "glm/algorithm/aloocv_value.hpp"

#include <algorithm>
#include <cstring>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "glm/algorithm/leading_dimension.hpp"
#include "glm/algorithm/sparse_weight_matrix.hpp"
#include "glm/algorithm/symmetric_matrix_array.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/sparse/sparse_matrix_operation.hpp"

namespace telka::glmalo {

namespace {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::matrix_side_t;
using bast::uplo_t;

} // namespace

void compute_t_half_matrix(n_array_view<double const, 2> x, lower_factor_view l, glma::multipart_matrix& t) {
  long p = x.rows(), n = x.columns(), m = l.rows();
  long ldl = l.leading_dimension(), ldx = x.leading_dimension();
  if (n == 0) return;
  for (long k = 0; k < t.part_count; ++k) {
    auto part = t.part(k);
    long w = part.rows();
    long o = m - w;
    long nk = std::min(p, w);
    if (w == 0) continue;
    bassy::check_interruption();
    // Top rows: the class's diagonal block of L times its rows of X.
    for (long i = 0; i < n; ++i) std::memcpy(part.data() + i * w, x.data() + i * ldx, sizeof(double) * nk);
    mbkbls::trmm(matrix_side_t::left, uplo_t::lower, matrix_operation_t::none, matrix_diagonal_fill_t::stored, nk, n,
                 1.0, l.data() + o + o * ldl, ldl, part.data(), w);
    // Rows below the block.
    if (w > nk) {
      mbkbls::gemm(matrix_operation_t::none, matrix_operation_t::none, w - nk, n, nk, 1.0, l.data() + o + nk + o * ldl,
                   ldl, x.data(), ldx, 0.0, part.data() + nk, w);
    }
  }
}

void compute_t_half_matrix(n_array_view<double const, 2> x, glma::active_variable_indexer const& indexer,
                           lower_factor_view l, glma::multipart_matrix& t) {
  long p = x.rows(), n = x.columns();
  for (long k = 0; k < indexer.num_active_classes(); ++k) {
    auto part = t.part(k);
    if (part.rows() == 0 || n == 0) continue;
    auto scope = make_scoped_allocator();
    auto slice = glma::build_sparse_slice_matrix(scope, l, indexer.active_feature_index_vector(k), p,
                                                 indexer.class_partition_matrix(0, k));
    if (slice.handle().handle() == nullptr) {
      part = 0.0;
      continue;
    }
    mbksp::sparse_multiply_matrix_matrix(matrix_operation_t::none, 1.0, slice.handle(),
                                         bast::sparse_matrix_type_t::general, uplo_t::lower,
                                         matrix_diagonal_fill_t::stored, x.data(), n, x.leading_dimension(), 0.0,
                                         part.data(), glma::leading_dimension(part.rows()));
  }
}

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
  if (d > 0) {
    mbkbls::symm(matrix_side_t::left, uplo_t::lower, d, d, -1.0, ai.data(), d, si.data(), d, 0.0, out.data(),
                 out.leading_dimension());
  }
  for (long k = 0; k < std::min(out.rows(), out.columns()); ++k) out(k, k) += 1.0;
}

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
    glma::solve_in_place(factorizations, i, n_array_view<double, 2>(vi.data(), d, 1));
    glma::unpack_symmetric_matrix(s.column(i), si);
    auto ui = u_tilde.column(i);
    ui.assign(u.column(i));
    mbkbls::symv(uplo_t::lower, d, 1.0, si.data(), d, vi.data(), 1, 1.0, ui.data(), 1);
  }
}

} // namespace telka::glmalo
