#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "model/regularizer/regularizer.hpp"
#include "model/regularizer/regularizer_status.hpp"
#include "n_array/type/scoped_array.hpp"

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

// One vector piece of m entries, computed by compute(out) -> status into the
// scope's memory: false when it fails; the piece is left empty when it is not
// provided (the base default).
template <class Compute>
bool compute_vector_term(scoped_allocator& scope, long m, Compute&& compute, n_array_view<double, 1>& piece) {
  auto values = allocate_scoped_array<double, 1>(scope, {m});
  regularizer_status status = compute(values);
  if (status == regularizer_status::failure) return false;
  piece = status == regularizer_status::computed ? values : n_array_view<double, 1>();
  return true;
}

// Fills the pieces a regularizer provides at (theta, w); false when one of
// them fails (a non-finite result).
bool compute_regularizer_terms(scoped_allocator& scope, regularizer const& regularizer,
                               n_array_view<double const, 1> theta, n_array_view<double const, 1> w,
                               order4_regularizer_terms& terms);

} // namespace telka::mdlr
