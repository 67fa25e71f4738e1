#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/active_variable_indexer.hpp"
#include "n_array/type/n_array.hpp"
#include "n_array/type/sparse_matrix.hpp"

// Compressed-row weight matrices of a sparse model: the active weights laid
// out with one row per class and one column per variable, so that a sparse
// product with X (p' x n) gives the predictors. Every matrix lives in the
// caller's scope.
namespace telka::glma {

using sparse_weight_matrix = sparse_matrix<double, narb::general_structure>;

// R x p': row j holds the active weights of the j-th distinct class (in
// order of appearance) at their variables; rows past the last class are empty.
sparse_weight_matrix make_sparse_weight_matrix(scoped_allocator& scope, long rows, long class_variable_count,
                                               index_vector_view active_indexes, n_array_view<double const, 1> values);

// D x p': each weight in row index / p'.
sparse_weight_matrix make_sparse_weight_full_matrix(scoped_allocator& scope, long classes,
                                                    long class_variable_count, index_vector_view active_indexes,
                                                    n_array_view<double const, 1> values);

// (R n_b) x p': the pattern of make_sparse_weight_matrix once per column b of
// the values (active count x n_b), column b taking rows b R to b R + R - 1;
// R is at least the number of distinct classes.
sparse_weight_matrix make_sparse_weight_like_batch_matrix(scoped_allocator& scope, long rows,
                                                          long class_variable_count, index_vector_view active_indexes,
                                                          n_array_subview<double const, 2> values);

// (m - b) x p': row r stands for row b + r of the lower-triangular L (m x m)
// and holds, for k = 0..min(r, c - 1), column v_k with value L[b + r, b + k].
sparse_weight_matrix build_sparse_slice_matrix(scoped_allocator& scope,
                                               n_array_subview<double const, 2, linb::lower_triangular_structure> l,
                                               index_vector_view variables, long class_variable_count, long b);

} // namespace telka::glma
