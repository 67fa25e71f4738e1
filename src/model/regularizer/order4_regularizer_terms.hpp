#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "model/regularizer/regularizer.hpp"

namespace telka::mdlr {

// The regularizer pieces that the ALO-CV gradient and Hessian consume, with
// k hyperparameters over m weights. An empty piece means zero. The caller
// provides empty sparse matrices; the vectors point into its scoped memory.
struct order4_regularizer_terms {
  sparse_matrix_type grad1_derivative1;  // k x m
  sparse_matrix_type grad1_derivative2;  // k(k+1)/2 x m
  sparse_matrix_type grad2_derivative1;  // k x m
  sparse_matrix_type grad2_derivative2;  // k(k+1)/2 x m
  n_array_view<double, 1> grad3_weight_vector;  // m, or empty
  sparse_matrix_type grad3_derivative1;  // k x m
  n_array_view<double, 1> grad4_weight_vector;  // m, or empty
};

// Fills the pieces a regularizer provides at (theta, w); false when one of
// them fails (a non-finite result).
bool compute_regularizer_terms(scoped_allocator& scope, regularizer const& regularizer,
                               n_array_view<double const, 1> theta, n_array_view<double const, 1> w,
                               order4_regularizer_terms& terms);

} // namespace telka::mdlr
