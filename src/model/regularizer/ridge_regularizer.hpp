#pragma once

#include "model/regularizer/regularizer.hpp"
#include "model/space/variable_mapper.hpp"

namespace telka::mdlr {

// R(theta, w) = sum over i of (lambda_i w_i)^2, lambda being the mapper
// applied to theta: the strength of a weight is the square of its
// hyperparameter, and a weight fixed at 0.0 is not penalized.
class ridge_regularizer final : public regularizer {
public:
  explicit ridge_regularizer(mdlspc::variable_mapper&& mapper);

  mdlspc::variable_mapper const& mapper() const noexcept { return mapper_; }

  long num_hyperparameters() const override { return mapper_.num_hyperparameters(); }
  long max_order() const override { return 2; }
  bool is_positive_semidefinite() const override { return true; }
  // The mapper, when it has one hyperparameter.
  mdlspc::variable_mapper const* single_strength_ridge_mapper() const override {
    return num_hyperparameters() == 1 ? &mapper_ : nullptr;
  }
  void compute_init_hyperparameter_vector(vector_output theta, long k) const override;
  bool compute_value(vector_type theta, vector_type w, double& value) const override;
  regularizer_status compute_grad1_weight_vector(vector_type theta, vector_type w, vector_output out) const override;
  regularizer_status compute_grad2_weight_vector(vector_type theta, vector_type w, vector_output out) const override;
  regularizer_status compute_grad1_weight_derivative1_matrix(vector_type theta, vector_type w,
                                                             sparse_matrix_type& out) const override;
  regularizer_status compute_grad1_weight_derivative2_matrix(vector_type theta, vector_type w,
                                                             sparse_matrix_type& out) const override;
  regularizer_status compute_grad2_weight_derivative1_matrix(vector_type theta, vector_type w,
                                                             sparse_matrix_type& out) const override;
  regularizer_status compute_grad2_weight_derivative2_matrix(vector_type theta, vector_type w,
                                                             sparse_matrix_type& out) const override;

private:
  mdlspc::variable_mapper mapper_;
};

} // namespace telka::mdlr
