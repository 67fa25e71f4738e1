/*
 * Gives the penalty and its derivatives in closed form, weight by weight. Value and weight
 * derivatives get s_i from for_each_strength, which maps theta to one lambda per weight and
 * squares it; derivatives by theta pass only the factor in w to the derivative matrix helpers,
 * along with the mapper. The formulas depend on one another, so a change to the penalty must be
 * carried through all of them.
 */
#pragma once

// A separable penalty with non-zero third and fourth weight derivatives,
// R = sum_i s_i (w_i^2 + w_i^4 / 4) with s_i = lambda_i^2, so that the
// regularizer pieces r3, F and r4 of the ALO-CV derivatives are exercised.
#include <cmath>

#include "base/memory/scoped_allocator.hpp"
#include "model/regularizer/derivative_matrix.hpp"
#include "model/regularizer/regularizer.hpp"
#include "model/regularizer/regularizer_status.hpp"
#include "model/space/variable_mapper.hpp"

namespace telka::glmtest {

// For w = 2 and lambda = 3, s is 9: the value is 9 (4 + 4) = 72, and the first to fourth weight
// derivatives are 108, 126, 108 and 54.
class quartic_regularizer final : public mdlr::regularizer {
public:
  using status = mdlr::regularizer_status;

  // The base class is initialized before mapper_, so the number of weights is read before the
  // mapper is moved from.
  explicit quartic_regularizer(mdlspc::variable_mapper&& mapper)
      : regularizer(mapper.num_weights()), mapper_(std::move(mapper)) {}

  long num_hyperparameters() const override { return mapper_.num_hyperparameters(); }
  void compute_init_hyperparameter_vector(vector_output theta, long) const override { theta = 1.0; }
  bool compute_value(vector_type theta, vector_type w, double& value) const override {
    value = 0.0;
    for_each_strength(theta, [&](long i, double s) { value += s * (w[i] * w[i] + 0.25 * std::pow(w[i], 4)); });
    // An infinite or NaN sum is reported as false, with value already overwritten.
    return std::isfinite(value);
  }
  status compute_grad1_weight_vector(vector_type theta, vector_type w, vector_output out) const override {
    return fill(theta, out, [&](long i, double s) { return s * (2.0 * w[i] + w[i] * w[i] * w[i]); });
  }
  status compute_grad2_weight_vector(vector_type theta, vector_type w, vector_output out) const override {
    return fill(theta, out, [&](long i, double s) { return s * (2.0 + 3.0 * w[i] * w[i]); });
  }
  status compute_grad3_weight_vector(vector_type theta, vector_type w, vector_output out) const override {
    return fill(theta, out, [&](long i, double s) { return s * 6.0 * w[i]; });
  }
  // The fourth derivative of w^4 / 4 is the constant 6, so the weights are not needed.
  status compute_grad4_weight_vector(vector_type theta, vector_type, vector_output out) const override {
    return fill(theta, out, [&](long, double s) { return 6.0 * s; });
  }
  status compute_grad1_weight_derivative1_matrix(vector_type theta, vector_type w,
                                                 mdlr::sparse_matrix_type& out) const override {
    // The factor leaves out s_i, because the helper accounts for the strength through the mapper
    // and theta.
    return mdlr::compute_derivative1_matrix(mapper_, [&](long, long i) { return 2.0 * w[i] + w[i] * w[i] * w[i]; },
                                            theta, out);
  }
  status compute_grad1_weight_derivative2_matrix(vector_type, vector_type w,
                                                 mdlr::sparse_matrix_type& out) const override {
    // s_i is quadratic in lambda_i, so its second derivative is constant and theta itself is not
    // passed.
    return mdlr::compute_derivative2_matrix(mapper_, [&](long, long i) { return 2.0 * w[i] + w[i] * w[i] * w[i]; },
                                            num_hyperparameters(), out);
  }
  status compute_grad2_weight_derivative1_matrix(vector_type theta, vector_type w,
                                                 mdlr::sparse_matrix_type& out) const override {
    return mdlr::compute_derivative1_matrix(mapper_, [&](long, long i) { return 2.0 + 3.0 * w[i] * w[i]; }, theta,
                                            out);
  }
  status compute_grad2_weight_derivative2_matrix(vector_type, vector_type w,
                                                 mdlr::sparse_matrix_type& out) const override {
    return mdlr::compute_derivative2_matrix(mapper_, [&](long, long i) { return 2.0 + 3.0 * w[i] * w[i]; },
                                            num_hyperparameters(), out);
  }
  status compute_grad3_weight_derivative1_matrix(vector_type theta, vector_type w,
                                                 mdlr::sparse_matrix_type& out) const override {
    return mdlr::compute_derivative1_matrix(mapper_, [&](long, long i) { return 6.0 * w[i]; }, theta, out);
  }

private:
  template <class F>
  void for_each_strength(vector_type theta, F&& f) const {
    // The lambda array lives only for this call, so f must not keep references to it.
    auto scope = make_scoped_allocator();
    n_array<double, 1> lambda(mapper_.num_weights(), &scope);
    mapper_.map(theta, lambda);
    for (long i = 0; i < lambda.size(); ++i) f(i, lambda[i] * lambda[i]);
  }
  template <class F>
  status fill(vector_type theta, vector_output out, F&& f) const {
    bool finite = true;
    for_each_strength(theta, [&](long i, double s) {
      // Writing goes on after a non-finite entry, so out is filled even when the status is
      // failure.
      out[i] = f(i, s);
      finite = finite && std::isfinite(out[i]);
    });
    return finite ? status::computed : status::failure;
  }

  mdlspc::variable_mapper mapper_;
};

} // namespace telka::glmtest
