/*
 * Collects the derivative pieces of a sparse penalty into one terms object and counts the active
 * weights that a hyperparameter can switch off. The pieces are requested one after another,
 * matrices directly and vectors through compute_vector_term. The first failure ends the run with
 * false, so terms may then be partly filled and must not be used.
 */
#include "model/sparse_regularizer/regularizer_terms.hpp"

namespace telka::mdlsr {

bool compute_regularizer_terms(mdlr::order4_regularizer_terms& terms, scoped_allocator& scope,
                               pseudo_regularizer const& regularizer, n_array_view<double const, 1> theta,
                               n_array_view<double const, 1> w, n_array_view<long const, 1> active,
                               n_array_view<signed char const, 1> signs) {
  using enum mdlr::regularizer_status;
  // A piece that is not provided (the base default) stays empty.
  if (regularizer.compute_grad1_weight_derivative1_matrix(terms.grad1_derivative1, theta, w, active, signs) == failure)
    return false;
  if (regularizer.compute_grad1_weight_derivative2_matrix(terms.grad1_derivative2, theta, w, active, signs) == failure)
    return false;
  if (regularizer.compute_grad2_weight_derivative1_matrix(terms.grad2_derivative1, theta, w, active, signs) == failure)
    return false;
  if (regularizer.compute_grad2_weight_derivative2_matrix(terms.grad2_derivative2, theta, w, active, signs) == failure)
    return false;
  long a = active.extent();
  // Binds the evaluation point by reference, so that the output view is the one argument left to
  // supply.
  auto grad3 = [&](n_array_view<double, 1> out) {
    return regularizer.compute_grad3_weight_vector(out, theta, w, active, signs);
  };
  if (!mdlr::compute_vector_term(scope, a, grad3, terms.grad3_weight_vector)) return false;
  if (regularizer.compute_grad3_weight_derivative1_matrix(terms.grad3_derivative1, theta, w, active, signs) == failure)
    return false;
  auto grad4 = [&](n_array_view<double, 1> out) {
    return regularizer.compute_grad4_weight_vector(out, theta, w, active, signs);
  };
  return mdlr::compute_vector_term(scope, a, grad4, terms.grad4_weight_vector);
}

long count_regularized_variables(pseudo_regularizer const& regularizer, n_array_view<long const, 1> active) {
  long count = 0;
  // active(l) turns position l into the global index that the query expects. With active = {2, 5,
  // 7} and answers 0, -1, 1 the count is 2; hyperparameter 0 is valid, hence >= 0.
  for (long l = 0; l < active.extent(); ++l)
    if (regularizer.get_activity_hyperparameter_index_of(active(l)) >= 0) ++count;
  return count;
}

} // namespace telka::mdlsr
