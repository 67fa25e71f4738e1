#include "model/regularizer/order4_regularizer_terms.hpp"

#include "n_array/type/scoped_array.hpp"

namespace telka::mdlr {

bool compute_regularizer_terms(scoped_allocator& scope, regularizer const& regularizer,
                               n_array_view<double const, 1> theta, n_array_view<double const, 1> w,
                               order4_regularizer_terms& terms) {
  using namespace regularizer_status;
  if (regularizer.compute_grad1_weight_derivative1_matrix(theta, w, terms.grad1_derivative1) == failure) return false;
  if (regularizer.compute_grad1_weight_derivative2_matrix(theta, w, terms.grad1_derivative2) == failure) return false;
  if (regularizer.compute_grad2_weight_derivative1_matrix(theta, w, terms.grad2_derivative1) == failure) return false;
  if (regularizer.compute_grad2_weight_derivative2_matrix(theta, w, terms.grad2_derivative2) == failure) return false;
  // A piece that is not provided (the base default) stays empty.
  long m = regularizer.domain_extent();
  auto grad3 = allocate_scoped_array<double, 1>(scope, {m});
  int status = regularizer.compute_grad3_weight_vector(theta, w, grad3);
  if (status == failure) return false;
  terms.grad3_weight_vector = status == computed ? grad3 : n_array_view<double, 1>();
  if (regularizer.compute_grad3_weight_derivative1_matrix(theta, w, terms.grad3_derivative1) == failure) return false;
  auto grad4 = allocate_scoped_array<double, 1>(scope, {m});
  status = regularizer.compute_grad4_weight_vector(theta, w, grad4);
  if (status == failure) return false;
  terms.grad4_weight_vector = status == computed ? grad4 : n_array_view<double, 1>();
  return true;
}

} // namespace telka::mdlr
