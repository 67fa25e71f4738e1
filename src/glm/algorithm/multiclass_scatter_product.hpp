#pragma once

#include "glm/algorithm/active_variable_indexer.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::glma {

// Maps weight directions to predictor directions: for X (p' x n) and the
// columns V_t of V (m x r), out[c, t, i] = the change of u_{ci} along V_t
// (out is D x r x n).
void compute_multiclass_scatter_product(n_array_view<double const, 2> x, n_array_subview<double const, 2> v,
                                        n_array_view<double, 3> out);

// The same over the active weights of a sparse model: V is (active count) x r
// and out is R x r x n with R the number of active classes.
void compute_multiclass_scatter_product(n_array_view<double const, 2> x, n_array_subview<double const, 2> v,
                                        index_vector_view active_indexes, n_array_view<double, 3> out);

// The same for one class whose m weights read the m rows of x in order
// (out is 1 x r x n): out[0, t, :] = V_t^T X, each entry a plain dot
// product over the m rows in order, not in the sparse product's order.
void compute_own_rows_scatter_product(n_array_view<double const, 2> x, n_array_subview<double const, 2> v,
                                      n_array_view<double, 3> out);

} // namespace telka::glma
