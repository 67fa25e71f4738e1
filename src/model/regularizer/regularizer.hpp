#pragma once

#include "model/regularizer/regularizer_status.hpp"
#include "n_array/type/n_array_view.hpp"
#include "n_array/type/sparse_matrix.hpp"

namespace telka::mdlspc {
class variable_mapper;
}

namespace telka::mdlr {

using sparse_matrix_type = sparse_matrix<double, narb::general_structure>;

// The penalty R(theta, w) that a dense generalized linear model adds to its
// loss, over the model's m weights w and the hyperparameters theta (k
// entries). R is a sum of one term per weight, so its weight Hessian is
// diagonal and every derivative is given per weight. Derivatives with
// respect to the hyperparameters are compressed-row matrices with one row
// per hyperparameter (or per pair (r, s), r <= s, in packed order: row
// r k - r (r - 1) / 2 + (s - r)) and one column per weight. Gradient and
// derivative operations return a regularizer_status.
class regularizer {
public:
  using vector_type = n_array_view<double const, 1>;
  using vector_output = n_array_view<double, 1>;

  explicit regularizer(long m) noexcept : m_(m) {}
  virtual ~regularizer() = default;

  // m, the number of weights.
  long domain_extent() const noexcept { return m_; }

  virtual long num_hyperparameters() const = 0;
  // The highest weight-derivative order provided.
  virtual long max_order() const;
  virtual bool is_positive_semidefinite() const;
  // The mapper of a ridge penalty over one hyperparameter theta; null for
  // every other penalty. Non-null promises R(theta, w) = sum_j (lambda_j
  // w_j)^2 with lambda_j = theta on the weights the mapper projects to the
  // hyperparameter and the mapper's fixed strength on the others (0: not
  // penalized): the penalty is quadratic in the weights and its Hessian
  // 2 diag(lambda)^2 depends on theta alone, so with the squared error the
  // ALO-CV loss has the closed form of one factorization.
  virtual mdlspc::variable_mapper const* single_strength_ridge_mapper() const { return nullptr; }
  // The start of the hyperparameter search, k entries.
  virtual void compute_init_hyperparameter_vector(vector_output theta, long k) const = 0;
  // Writes the value in any case; returns whether it is finite.
  virtual bool compute_value(vector_type theta, vector_type w, double& value) const = 0;
  // dR/dw_i.
  virtual regularizer_status compute_grad1_weight_vector(vector_type theta, vector_type w, vector_output out) const = 0;
  // d2R/dw_i^2, the diagonal of the weight Hessian.
  virtual regularizer_status compute_grad2_weight_vector(vector_type theta, vector_type w, vector_output out) const = 0;
  // d3R/dw_i^3; not provided by default.
  virtual regularizer_status compute_grad3_weight_vector(vector_type theta, vector_type w, vector_output out) const;
  // d4R/dw_i^4; not provided by default.
  virtual regularizer_status compute_grad4_weight_vector(vector_type theta, vector_type w, vector_output out) const;
  // d(dR/dw_i)/dtheta_r.
  virtual regularizer_status compute_grad1_weight_derivative1_matrix(vector_type theta, vector_type w,
                                                                     sparse_matrix_type& out) const = 0;
  // d2(dR/dw_i)/dtheta_r dtheta_s over packed pairs.
  virtual regularizer_status compute_grad1_weight_derivative2_matrix(vector_type theta, vector_type w,
                                                                     sparse_matrix_type& out) const = 0;
  // d(d2R/dw_i^2)/dtheta_r.
  virtual regularizer_status compute_grad2_weight_derivative1_matrix(vector_type theta, vector_type w,
                                                                     sparse_matrix_type& out) const = 0;
  // d2(d2R/dw_i^2)/dtheta_r dtheta_s over packed pairs.
  virtual regularizer_status compute_grad2_weight_derivative2_matrix(vector_type theta, vector_type w,
                                                                     sparse_matrix_type& out) const = 0;
  // d(d3R/dw_i^3)/dtheta_r; not provided by default.
  virtual regularizer_status compute_grad3_weight_derivative1_matrix(vector_type theta, vector_type w,
                                                                     sparse_matrix_type& out) const;

private:
  long m_;
};

} // namespace telka::mdlr
