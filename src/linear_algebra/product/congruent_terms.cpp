#include "linear_algebra/product/congruent_terms.hpp"

#include "base/system/interruption.hpp"
#include "linear_algebra/product/full_symmetric.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/lapack/lapack.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::linp {

// Each two-sided product is one LAPACK call of m^3 operations, where a
// triangular product from each side would take 2 m^3.
void inplace_dense_congruent_terms(lower_factor_subview c, lower_factor_subview l, long m, double* dh, double* d2h,
                                   long q) {
  using bast::matrix_operation_t;
  using bast::uplo_t;
  using lint::pair_index;
  long f = lint::packed_size(q);
  // Type 1: C^{-1} h C^{-T} = L h L^T; type 2: L^T h L.
  auto two_sided = [&](long type, double* h) {
    bassy::check_interruption();
    lower_factor_subview factor = type == 1 ? c : l;
    mbklpk::sygst(type, uplo_t::lower, m, h, m, factor.data(), factor.leading_dimension());
  };
  for (long j = 0; j < q; ++j) {
    two_sided(1, dh + j * m * m);
    mirror_lower_triangle({dh + j * m * m, {m, m}, {1, m}});
  }
  for (long j = 0; j < q; ++j) {
    double const* mj = dh + j * m * m;
    for (long k = j; k < q; ++k) {
      double* kjk = d2h + pair_index(q, j, k) * m * m;
      two_sided(1, kjk);
      bassy::check_interruption();
      if (j == k) {
        mbkbls::syrk(uplo_t::lower, matrix_operation_t::none, m, m, 2.0, mj, m, -1.0, kjk, m);
      } else {
        mbkbls::syr2k(uplo_t::lower, matrix_operation_t::none, m, m, 1.0, mj, m, dh + k * m * m, m, -1.0, kjk, m);
      }
    }
  }
  for (long jl = 0; jl < f; ++jl) two_sided(2, d2h + jl * m * m);
  for (long j = 0; j < q; ++j) two_sided(2, dh + j * m * m);
}

} // namespace telka::linp
