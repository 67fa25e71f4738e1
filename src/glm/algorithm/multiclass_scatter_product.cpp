#include "glm/algorithm/multiclass_scatter_product.hpp"

#include <algorithm>

#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/sparse_weight_matrix.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/sparse/sparse_matrix_operation.hpp"

namespace telka::glma {

using bast::matrix_operation_t;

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
  long ldx = x.leading_dimension();
  for (long t = 0; t < r; ++t) {
    double const* vt = v.data() + t * v.stride(1);
    double* ot = out.data() + t * classes;
    if (full == 1) {
      // One class: a matrix-vector product, without the packing of a gemm.
      mbkbls::gemv(matrix_operation_t::transpose, p, n, 1.0, x.data(), ldx, vt, 1, 0.0, ot, ldo);
    } else if (full > 1) {
      mbkbls::gemm(matrix_operation_t::transpose, matrix_operation_t::none, full, n, p, 1.0, vt, p, x.data(), ldx, 0.0,
                   ot, ldo);
    }
    if (classes != full) {
      // The short last class: only its first m mod p' variables enter.
      if (rest == 0) {
        for (long i = 0; i < n; ++i) ot[full + i * ldo] = 0.0;
      } else {
        mbkbls::gemv(matrix_operation_t::transpose, rest, n, 1.0, x.data(), ldx, vt + full * p, 1, 0.0, ot + full,
                     ldo);
      }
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
  if (weights.handle().handle() == nullptr) {
    out = 0.0;
    return;
  }
  mbksp::sparse_multiply_matrix_matrix(matrix_operation_t::none, 1.0, weights.handle(),
                                       bast::sparse_matrix_type_t::general, bast::uplo_t::lower,
                                       bast::matrix_diagonal_fill_t::stored, x.data(), n, x.leading_dimension(), 0.0,
                                       out.data(), classes * r);
}

} // namespace telka::glma
