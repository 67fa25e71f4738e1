#include "glm/algorithm/multiclass_scatter_product.hpp"

#include <algorithm>

#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/sparse_weight_matrix.hpp"
#include "linear_algebra/product/backend_kernels.hpp"
#include "linear_algebra/product/product.hpp"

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

void compute_own_rows_scatter_product(n_array_view<double const, 2> x, n_array_subview<double const, 2> v,
                                      n_array_view<double, 3> out) {
  long n = x.columns(), r = v.columns();
  if (n == 0 || r == 0) return;
  // A general product with r (two or three) columns would first copy all of
  // x into the library's packed layout: the copy costs as much as the
  // product. One pass over x forms all r sums of each sample instead.
  if (x.rows() == 0) {
    std::fill_n(out.data(), r * n, 0.0);
    return;
  }
  linp::compute_direction_products(x.data(), x.stride(1), x.rows(), n, v.data(), v.stride(1), r, out.data(), r);
}

} // namespace telka::glma
