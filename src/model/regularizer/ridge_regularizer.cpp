/*
 * Evaluates a ridge penalty and its derivatives by expanding the hyperparameters to one lambda per
 * weight and squaring lambda. The value and the two weight derivatives call the mapper on theta
 * into a temporary array, then loop over the weights and report whether the results are finite.
 * The four hyperparameter derivative matrices skip that expansion: they pass the mapper and a
 * small per-weight term to shared helpers. The object holds just the mapper, so calls are
 * independent of one another.
 */
#include "model/regularizer/ridge_regularizer.hpp"

#include "base/assert/assert.hpp"
#include "base/math/floating_point.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "model/regularizer/derivative_matrix.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::mdlr {

// The base is initialized before mapper_, so num_weights() is read while the argument still holds
// its content.
ridge_regularizer::ridge_regularizer(mdlspc::variable_mapper&& mapper)
    : regularizer(mapper.num_weights()), mapper_(std::move(mapper)) {}

// Starts at 1 rather than 0: the strength is theta squared, whose derivative 2 theta vanishes at
// 0.
void ridge_regularizer::compute_init_hyperparameter_vector(vector_output theta, long k) const {
  for (long r = 0; r < k; ++r) theta(r) = 1.0;
}

bool ridge_regularizer::compute_value(vector_type theta, vector_type w, double& value) const {
  TELKA_ASSERT(w.extent() == domain_extent());
  auto scope = make_scoped_allocator();
  n_array<double, 1> lambda(domain_extent(), &scope);
  mapper_.map(theta, lambda);
  double sum = 0.0;
  for (long i = 0; i < w.extent(); ++i) {
    double x = w(i) * lambda[i];
    sum += x * x;
  }
  // Stored before the check, so a caller that gets false also sees the infinite or NaN sum. With
  // lambda = (2, 2) and w = (3, 2) the sum is 36 + 16 = 52.
  value = sum;
  return basmt::is_finite(sum);
}

regularizer_status ridge_regularizer::compute_grad1_weight_vector(vector_type theta, vector_type w,
                                                                  vector_output out) const {
  TELKA_ASSERT(w.extent() == domain_extent());
  auto scope = make_scoped_allocator();
  n_array<double, 1> lambda(domain_extent(), &scope);
  mapper_.map(theta, lambda);
  bool finite = true;
  for (long i = 0; i < w.extent(); ++i) {
    out(i) = 2.0 * lambda[i] * lambda[i] * w(i);
    // One bad element settles the status, but the loop goes on and fills the rest of out.
    finite = finite && basmt::is_finite(out(i));
  }
  return finite ? regularizer_status::computed : regularizer_status::failure;
}

// The penalty is quadratic in w, so w is not needed and the length comes from domain_extent(). A
// lambda of 2 gives 8 for whatever weight.
regularizer_status ridge_regularizer::compute_grad2_weight_vector(vector_type theta, vector_type,
                                                                  vector_output out) const {
  auto scope = make_scoped_allocator();
  n_array<double, 1> lambda(domain_extent(), &scope);
  mapper_.map(theta, lambda);
  bool finite = true;
  for (long i = 0; i < domain_extent(); ++i) {
    out(i) = 2.0 * lambda[i] * lambda[i];
    finite = finite && basmt::is_finite(out(i));
  }
  return finite ? regularizer_status::computed : regularizer_status::failure;
}

// The term (lambda_i w_i)^2 = s_i w_i^2 has d/ds of its weight gradient
// 2 w_i and of its second weight derivative 2.
regularizer_status ridge_regularizer::compute_grad1_weight_derivative1_matrix(vector_type theta, vector_type w,
                                                                              sparse_matrix_type& out) const {
  return compute_derivative1_matrix(mapper_, [w](long, long i) { return 2.0 * w(i); }, theta, out);
}

regularizer_status ridge_regularizer::compute_grad2_weight_derivative1_matrix(vector_type theta, vector_type,
                                                                              sparse_matrix_type& out) const {
  return compute_derivative1_matrix(mapper_, [](long, long) { return 2.0; }, theta, out);
}

// Theta is unused because the second derivative of theta squared is the constant 2; just its
// length is passed on.
regularizer_status ridge_regularizer::compute_grad1_weight_derivative2_matrix(vector_type, vector_type w,
                                                                              sparse_matrix_type& out) const {
  return compute_derivative2_matrix(mapper_, [w](long, long i) { return 2.0 * w(i); }, num_hyperparameters(), out);
}

regularizer_status ridge_regularizer::compute_grad2_weight_derivative2_matrix(vector_type, vector_type,
                                                                              sparse_matrix_type& out) const {
  return compute_derivative2_matrix(mapper_, [](long, long) { return 2.0; }, num_hyperparameters(), out);
}

} // namespace telka::mdlr
