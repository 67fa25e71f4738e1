#include "glm/algorithm/multiclass_scatter_product.hpp"

#include <algorithm>
#include <cstring>

#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/sparse_weight_matrix.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/product/strided_dots.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glma {

using linb::transpose;

void compute_multiclass_scatter_product(n_array_view<double const, 2> x, n_array_subview<double const, 2> v,
                                        n_array_view<double, 3> out) {
  long p = x.rows(), n = x.columns();
  long m = v.rows(), r = v.columns();
  long classes = out.extent(0);
  if (n == 0 || r == 0 || classes == 0) return;
  long ldo = classes * r;
  if (p == 0) {
    out = 0.0;
    return;
  }
  long full = m / p, rest = m % p;
  for (long t = 0; t < r; ++t) {
    // Column t of v read as p' x full (one column per class), and the
    // classes x n matrix out[:, t, :].
    n_array_subview<double const, 2> vt(v.data() + t * v.stride(1), {p, full}, {1, p});
    n_array_subview<double, 2> ot(out.data() + t * classes, {classes, n}, {1, ldo});
    if (full == 1) {
      // One class: a matrix-vector product, without the packing of a gemm.
      linp::inplace_product(ot.row(0), 1.0, transpose(x), vt.column(0), 0.0);
    } else if (full > 1) {
      linp::inplace_product(ot.block(0, 0, full, n), 1.0, transpose(vt), x, 0.0);
    }
    if (classes != full) {
      // The short last class: only its first m mod p' variables enter.
      n_array_subview<double const, 1> last(v.data() + t * v.stride(1) + full * p, rest, 1);
      linp::inplace_product(ot.row(full), 1.0, transpose(x.block(0, 0, rest, n)), last, 0.0);
    }
  }
}

void compute_multiclass_scatter_product(n_array_view<double const, 2> x, n_array_subview<double const, 2> v,
                                        index_vector_view active_indexes, n_array_view<double, 3> out) {
  long p = x.rows(), n = x.columns(), r = v.columns();
  long classes = out.extent(0);
  if (n == 0 || r == 0 || classes == 0) return;
  auto scope = make_scoped_allocator();
  // Rows (t, class) of the batch weight matrix times X land at out[class, t, :].
  auto weights = make_sparse_weight_like_batch_matrix(scope, classes, p, active_indexes, v);
  linp::inplace_product(n_array_view<double, 2>(out.data(), classes * r, n), 1.0, weights, x, 0.0);
}

namespace {

using lane_pair = double __attribute__((vector_size(2 * sizeof(double))));

// out(t, s) and out(t + 1, s) for the `count` samples whose columns of X
// (m long, ldx apart) start at x, with the pairs (V(i, t), V(i, t + 1))
// interleaved in w: both columns of V in the two lanes of a vector, four samples side by
// side, each lane summed over i from 0 exactly as a plain dot product.
void compute_pair_dots(double const* x, long ldx, double const* w, long m, long count, double* out, long ldo) {
  long s = 0;
  for (; s + 4 <= count; s += 4) {
    double const *x0 = x + s * ldx, *x1 = x0 + ldx, *x2 = x1 + ldx, *x3 = x2 + ldx;
    lane_pair s0 = {0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
    for (long i = 0; i < m; ++i) {
      lane_pair wi;
      std::memcpy(&wi, w + 2 * i, sizeof wi);
      s0 += wi * x0[i];
      s1 += wi * x1[i];
      s2 += wi * x2[i];
      s3 += wi * x3[i];
    }
    lane_pair sums[4] = {s0, s1, s2, s3};
    for (long k = 0; k < 4; ++k) {
      out[(s + k) * ldo] = sums[k][0];
      out[(s + k) * ldo + 1] = sums[k][1];
    }
  }
  for (; s < count; ++s) {
    double const* column = x + s * ldx;
    lane_pair sum = {0.0, 0.0};
    for (long i = 0; i < m; ++i) {
      lane_pair wi;
      std::memcpy(&wi, w + 2 * i, sizeof wi);
      sum += wi * column[i];
    }
    out[s * ldo] = sum[0];
    out[s * ldo + 1] = sum[1];
  }
}

} // namespace

void compute_own_rows_scatter_product(n_array_view<double const, 2> x, n_array_subview<double const, 2> v,
                                      n_array_view<double, 3> out) {
  long m = x.rows(), n = x.columns(), r = v.columns();
  if (n == 0 || r == 0) return;
  if (m == 0) {
    n_array_view<double, 2>(out.data(), r, n) = 0.0;
    return;
  }
  // Columns of V in pairs, each pair over one pass of X; an odd last one
  // by plain dots over blocks of samples that stay in cache.
  auto scope = make_scoped_allocator();
  auto pairs = allocate_scoped_array<double, 1>(scope, {2 * m});
  long t = 0;
  for (; t + 2 <= r; t += 2) {
    for (long i = 0; i < m; ++i) {
      pairs(2 * i) = v(i, t);
      pairs(2 * i + 1) = v(i, t + 1);
    }
    compute_pair_dots(x.data(), x.leading_dimension(), pairs.data(), m, n, &out(0, t, 0), r);
  }
  if (t < r) {
    constexpr long sample_block = 128;
    for (long first = 0; first < n; first += sample_block) {
      long count = std::min(sample_block, n - first);
      linp::compute_strided_dots(&x(0, first), x.leading_dimension(), &v(0, t), 0, m, count, &out(0, t, first), r);
    }
  }
}

} // namespace telka::glma
