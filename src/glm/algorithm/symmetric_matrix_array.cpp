#include "glm/algorithm/symmetric_matrix_array.hpp"

#include <algorithm>

#include "math_backend/blas/blas.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glma {

namespace {

using bast::matrix_side_t;
using bast::uplo_t;

} // namespace

void unpack_symmetric_matrix(n_array_subview<double const, 1> packed, n_array_view<double, 2> out) {
  long d = out.rows(), row = 0;
  for (long j = 0; j < d; ++j) {
    for (long i = j; i < d; ++i, ++row) {
      out(i, j) = packed(row);
      out(j, i) = packed(row);
    }
  }
}

n_array_view<double, 3> unpack_symmetric_matrix_array(scoped_allocator& scope, long d,
                                                      n_array_subview<double const, 2> packed) {
  long count = packed.columns();
  auto out = allocate_scoped_array<double, 3>(scope, {d, d, count});
  for (long k = 0; k < count; ++k) unpack_symmetric_matrix(packed.column(k), out.slice(k));
  return out;
}

n_array_view<double, 3> compute_symmetric_matrix_array_product(scoped_allocator& scope,
                                                               n_array_view<double const, 3> a,
                                                               n_array_subview<double const, 2> b) {
  long d = a.extent(0), count = a.extent(2), r = b.columns();
  auto out = allocate_scoped_array<double, 3>(scope, {d, r, count});
  if (d == 0 || r == 0) return out;
  for (long k = 0; k < count; ++k) {
    mbkbls::symm(matrix_side_t::left, uplo_t::lower, d, r, 1.0, a.data() + k * d * d, d, b.data(),
                 b.leading_dimension(), 0.0, out.data() + k * d * r, d);
  }
  return out;
}

n_array_view<double, 2> compute_symmetric_matrix_array_product(scoped_allocator& scope,
                                                               n_array_view<double const, 3> a,
                                                               n_array_subview<double const, 1> v) {
  long d = a.extent(0), count = a.extent(2);
  auto out = allocate_scoped_array<double, 2>(scope, {d, count});
  if (d == 0) return out;
  for (long k = 0; k < count; ++k) {
    mbkbls::symv(uplo_t::lower, d, 1.0, a.data() + k * d * d, d, v.data(), v.stride(0), 0.0, out.data() + k * d, 1);
  }
  return out;
}

n_array_view<double, 2> compute_symmetric_matrix_array_symmetric_product(scoped_allocator& scope,
                                                                         n_array_view<double const, 3> a,
                                                                         n_array_subview<double const, 2> b) {
  long d = a.extent(0), count = a.extent(2);
  auto out = allocate_scoped_array<double, 2>(scope, {d, lint::packed_size(count)});
  if (d == 0) return out;
  long column = 0;
  for (long k = 0; k < count; ++k) {
    long width = count - k;
    mbkbls::symm(matrix_side_t::left, uplo_t::lower, d, width, 1.0, a.data() + k * d * d, d,
                 b.data() + k * b.stride(1), b.leading_dimension(), 0.0, out.data() + column * d, d);
    column += width;
  }
  return out;
}

} // namespace telka::glma
