/*
 * Asks the regularizer for each derivative piece in turn at one (theta, w) and stops at the first
 * failure. Matrices are written straight into the terms, while vectors pass through
 * compute_vector_term, which takes their memory from the scope.
 */
#include "model/regularizer/order4_regularizer_terms.hpp"

namespace telka::mdlr {

bool compute_regularizer_terms(scoped_allocator& scope, regularizer const& regularizer,
                               n_array_view<double const, 1> theta, n_array_view<double const, 1> w,
                               order4_regularizer_terms& terms) {
  using enum regularizer_status;
  // Only failure stops the run; not_provided passes, and the matrix the caller supplied empty then
  // stands for zero. After a false return the terms may be partly filled.
  if (regularizer.compute_grad1_weight_derivative1_matrix(theta, w, terms.grad1_derivative1) == failure) return false;
  if (regularizer.compute_grad1_weight_derivative2_matrix(theta, w, terms.grad1_derivative2) == failure) return false;
  if (regularizer.compute_grad2_weight_derivative1_matrix(theta, w, terms.grad2_derivative1) == failure) return false;
  if (regularizer.compute_grad2_weight_derivative2_matrix(theta, w, terms.grad2_derivative2) == failure) return false;
  long m = regularizer.domain_extent();
  // Binds theta and w, leaving the one-argument form that compute_vector_term calls.
  auto grad3 = [&](n_array_view<double, 1> out) { return regularizer.compute_grad3_weight_vector(theta, w, out); };
  if (!compute_vector_term(scope, m, grad3, terms.grad3_weight_vector)) return false;
  if (regularizer.compute_grad3_weight_derivative1_matrix(theta, w, terms.grad3_derivative1) == failure) return false;
  auto grad4 = [&](n_array_view<double, 1> out) { return regularizer.compute_grad4_weight_vector(theta, w, out); };
  return compute_vector_term(scope, m, grad4, terms.grad4_weight_vector);
}

} // namespace telka::mdlr
