#include "glm/algorithm/symmetric_matrix_array.hpp"

#include <algorithm>

#include "math_backend/blas/blas.hpp"

namespace telka::glma {

namespace {

using bast::matrix_side_t;
using bast::uplo_t;

template <class T>
n_array_view<T, 3> allocate3(scoped_allocator& scope, long a, long b, long c) {
  long count = a * b * c;
  auto* data = count > 0 ? static_cast<T*>(scope.allocate(sizeof(T) * count, n_array_alignment)) : nullptr;
  return {data, a, b, c};
}

} // namespace

n_array_view<double, 3> unpack_symmetric_matrix_array(scoped_allocator& scope, long d,
                                                      n_array_subview<double const, 2> packed) {
  long count = packed.columns();
  auto out = allocate3<double>(scope, d, d, count);
  for (long k = 0; k < count; ++k) {
    long row = 0;
    for (long j = 0; j < d; ++j)
      for (long i = j; i < d; ++i) out(i, j, k) = packed(row++, k);
  }
  return out;
}

n_array_view<double, 3> compute_symmetric_matrix_array_product(scoped_allocator& scope,
                                                               n_array_view<double const, 3> a,
                                                               n_array_subview<double const, 2> b) {
  long d = a.extent(0), count = a.extent(2), r = b.columns();
  auto out = allocate3<double>(scope, d, r, count);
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
  long size = d * count;
  auto* data = size > 0 ? static_cast<double*>(scope.allocate(sizeof(double) * size, n_array_alignment)) : nullptr;
  n_array_view<double, 2> out(data, d, count);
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
  long pairs = count * (count + 1) / 2;
  long size = d * pairs;
  auto* data = size > 0 ? static_cast<double*>(scope.allocate(sizeof(double) * size, n_array_alignment)) : nullptr;
  n_array_view<double, 2> out(data, d, pairs);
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
