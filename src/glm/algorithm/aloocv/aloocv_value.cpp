#include "glm/algorithm/aloocv/aloocv_value.hpp"

#include <algorithm>
#include <cstring>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "glm/algorithm/sparse_weight_matrix.hpp"
#include "linear_algebra/product/backend_kernels.hpp"
#include "linear_algebra/product/product.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::glmalo {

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
    for (long i = 0; i < n; ++i) std::memcpy(part.data() + i * w, x.data() + i * x.stride(1), sizeof(double) * nk);
    linp::inplace_left_product(l.block(o, o, nk, nk).as<linb::lower_triangular_structure>(), 1.0, top);
    // Rows below the block.
    linp::inplace_product(part.block(nk, 0, w - nk, n), 1.0, l.block(o + nk, o, w - nk, nk), x.block(0, 0, nk, n),
                          0.0);
  }
}

void compute_t_half_factor(lower_factor_view l, glma::multipart_matrix const& layout, long class_variable_count,
                           n_array_view<double, 2> factor) {
  long m = l.rows(), p = class_variable_count;
  factor = 0.0;
  for (long k = 0; k < layout.part_count; ++k) {
    long w = layout.part_rows(k), o = m - w, first = layout.offset_vector[k];
    for (long c = 0; c < std::min(p, w); ++c)
      for (long r = c; r < w; ++r) factor(first + r, c) = l(o + r, o + c);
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
    linp::inplace_product(part, 1.0, slice, x, 0.0);
  }
}

namespace {

// Entry (r, c) of the symmetric block stored packed in column i.
double packed_entry(n_array_subview<double const, 2> packed, long d, long i, long r, long c) {
  return r <= c ? packed(lint::pair_index(d, r, c), i) : packed(lint::pair_index(d, c, r), i);
}

} // namespace

// The blocks are D x D for one observation: the products are plain loops,
// not one library call per observation. A and S are unpacked first, and the
// rows of a column are summed two at a time (each over k from 0 in order).
void compute_g_submatrix(n_array_subview<double const, 2> a, n_array_subview<double const, 2> s, long i,
                         n_array_subview<double, 2> out) {
  long d = out.rows();
  constexpr long small = 16;
  auto scope = make_scoped_allocator();
  double local[2 * small * small];
  double* full_a = d <= small ? local : scope.allocate_array<double>(static_cast<std::size_t>(2 * d * d));
  double* full_s = full_a + d * d;
  for (long c = 0; c < d; ++c) {
    for (long r = 0; r < d; ++r) {
      full_a[r + c * d] = packed_entry(a, d, i, r, c);
      full_s[r + c * d] = packed_entry(s, d, i, r, c);
    }
  }
  for (long c = 0; c < d; ++c) {
    // Column c of A S into the column of out, then negated.
    double* column = &out(0, c);
    if (out.stride(0) == 1) {
      linp::compute_plain_matrix_vector_product(full_a, d, full_s + c * d, 1, d, d, column);
      for (long r = 0; r < d; ++r) column[r] = -column[r];
    } else {
      for (long r = 0; r < d; ++r) {
        double sum = 0.0;
        for (long k = 0; k < d; ++k) sum += full_a[r + k * d] * full_s[k + c * d];
        out(r, c) = -sum;
      }
    }
    out(c, c) += 1.0;
  }
}

namespace {

// Observations between two checks for a stop: a check reads the clock, which
// would cost as much as the arithmetic of a 1 x 1 block.
constexpr long check_interval = 1024;

} // namespace

bool compute_g_factorizations(n_array_subview<double const, 2> a, n_array_subview<double const, 2> s,
                              glma::lu_factorization_array const& factorizations) {
  long d = factorizations.order(), n = factorizations.count();
  if (d != 1) {
    for (long i = 0; i < n; ++i) {
      if (i % check_interval == 0) bassy::check_interruption();
      compute_g_submatrix(a, s, i, factorizations.factorization(i).factors);
      if (!glma::factorize_in_place(factorizations, i)) return false;
    }
    return true;
  }
  // 1 x 1 blocks: the operations of the general forms in their order. The
  // product's sum starts at +0 (so that a product of -0 gives +0 as there),
  // is negated, and 1 is added; the factor is the block itself with pivot
  // row 1, and a zero block is singular.
  double* blocks = const_cast<double*>(factorizations.factor_array.data());
  long* pivots = const_cast<long*>(factorizations.pivot_matrix.data());
  for (long i = 0; i < n; ++i) {
    if (i % check_interval == 0) bassy::check_interruption();
    double product = 0.0;
    product += a(0, i) * s(0, i);
    double block = -product;
    block += 1.0;
    blocks[i] = block;
    pivots[i] = 1;
    if (block == 0.0) return false;
  }
  return true;
}

void compute_u_tilde_matrix(n_array_view<double const, 2> u, n_array_view<double const, 2> g,
                            n_array_view<double const, 2> s, glma::lu_factorization_array const& factorizations,
                            n_array_view<double, 2> v, n_array_view<double, 2> u_tilde) {
  long d = u.rows(), n = u.columns();
  if (d == 1) {
    // The solve with a 1 x 1 factor is one division; S_i v_i a sum from +0.
    double const* blocks = factorizations.factor_array.data();
    for (long i = 0; i < n; ++i) {
      if (i % check_interval == 0) bassy::check_interruption();
      double vi = g(0, i);
      vi /= blocks[i];
      v(0, i) = vi;
      double sum = 0.0;
      sum += s(0, i) * vi;
      u_tilde(0, i) = u(0, i) + sum;
    }
    return;
  }
  for (long i = 0; i < n; ++i) {
    if (i % check_interval == 0) bassy::check_interruption();
    auto vi = v.column(i);
    vi.assign(g.column(i));
    glma::solve_in_place(factorizations, i, n_array_view<double, 2>(vi.data(), d, 1));
    for (long c = 0; c < d; ++c) {
      double sum = 0.0;
      for (long k = 0; k < d; ++k) sum += packed_entry(s, d, i, c, k) * vi(k);
      u_tilde(c, i) = u(c, i) + sum;
    }
  }
}

} // namespace telka::glmalo
