/*
 * Expands packed symmetric blocks to full storage and multiplies every block of an array by a
 * common matrix or vector. Unpacked arrays can be passed straight to the products, which view each
 * slice as symmetric through its lower triangle. Results are allocated in the caller's scope, so
 * the returned views must not outlive it.
 */
#include "glm/algorithm/symmetric_matrix_array.hpp"

#include <algorithm>

#include "linear_algebra/product/product.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glma {

namespace {

// Matrix k of the array as a symmetric matrix (lower triangle).
n_array_view<double const, 2, linb::symmetric_structure> symmetric_slice(n_array_view<double const, 3> a, long k) {
  return a.slice(k).as<linb::symmetric_structure>();
}

} // namespace

void unpack_symmetric_matrix(n_array_subview<double const, 1> packed, n_array_view<double, 2> out) {
  long d = out.rows(), row = 0;
  for (long j = 0; j < d; ++j) {
    // The packed entries run down each column from its diagonal. For d = 3, entries 0 to 5 go to
    // (0,0), (1,0), (2,0), (1,1), (2,1), (2,2), each mirrored across the diagonal.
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
  // The closing factor 0.0 makes the product overwrite its slice, so out needs no clearing first.
  for (long k = 0; k < count; ++k) linp::inplace_product(out.slice(k), 1.0, symmetric_slice(a, k), b, 0.0);
  return out;
}

n_array_view<double, 2> compute_symmetric_matrix_array_product(scoped_allocator& scope,
                                                               n_array_view<double const, 3> a,
                                                               n_array_subview<double const, 1> v) {
  long d = a.extent(0), count = a.extent(2);
  auto out = allocate_scoped_array<double, 2>(scope, {d, count});
  for (long k = 0; k < count; ++k) linp::inplace_product(out.column(k), 1.0, symmetric_slice(a, k), v, 0.0);
  return out;
}

n_array_view<double, 2> compute_symmetric_matrix_array_symmetric_product(scoped_allocator& scope,
                                                                         n_array_view<double const, 3> a,
                                                                         n_array_subview<double const, 2> b) {
  long d = a.extent(0), count = a.extent(2);
  auto out = allocate_scoped_array<double, 2>(scope, {d, lint::packed_size(count)});
  long column = 0;
  // Block k multiplies only columns k to count - 1 of b, and its results sit side by side. With
  // count = 3 the blocks fill columns 0-2, 3-4 and 5, so b needs at least count columns.
  for (long k = 0; k < count; ++k) {
    long width = count - k;
    linp::inplace_product(out.columns(column, width), 1.0, symmetric_slice(a, k), b.columns(k, width), 0.0);
    column += width;
  }
  return out;
}

} // namespace telka::glma
