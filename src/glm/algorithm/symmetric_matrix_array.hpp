#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array.hpp"

// Arrays of N small symmetric d x d matrices, the per-observation blocks of
// the multi-output models, stored as d x d x N (lower triangles significant).
namespace telka::glma {

// Unpacks one packed block (d(d+1)/2 entries in packed pair order) into
// both triangles of the d x d matrix out.
void unpack_symmetric_matrix(n_array_subview<double const, 1> packed, n_array_view<double, 2> out);

// Unpacks each column of a packed d(d+1)/2 x N matrix into a d x d block.
n_array_view<double, 3> unpack_symmetric_matrix_array(scoped_allocator& scope, long d,
                                                      n_array_subview<double const, 2> packed);

// A_k B for every block k (d x r x N).
n_array_view<double, 3> compute_symmetric_matrix_array_product(scoped_allocator& scope,
                                                               n_array_view<double const, 3> a,
                                                               n_array_subview<double const, 2> b);
// A_k v for every block k (d x N).
n_array_view<double, 2> compute_symmetric_matrix_array_product(scoped_allocator& scope,
                                                               n_array_view<double const, 3> a,
                                                               n_array_subview<double const, 1> v);
// Column pair(k, l) = A_k b_l for k <= l (packed pair order over N), d x N(N+1)/2.
n_array_view<double, 2> compute_symmetric_matrix_array_symmetric_product(scoped_allocator& scope,
                                                                         n_array_view<double const, 3> a,
                                                                         n_array_subview<double const, 2> b);

} // namespace telka::glma
