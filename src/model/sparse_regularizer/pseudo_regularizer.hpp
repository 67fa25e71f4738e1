#pragma once

#include "model/regularizer/regularizer.hpp"
#include "serialization/binary/serializable_tag.hpp"

namespace telka::mdlsr {

using mdlr::sparse_matrix_type;

// The penalty of a sparse model inside one sign region: it is evaluated
// over the active (on) weights only, given their values w, their global
// indexes (the active list) and their signs (-1, 0 or +1; 0 for a weight
// without sign, such as an unregularized bias), so that |w_i| = s_i w_i is
// smooth. Vector outputs have one entry per active weight; derivative
// matrices have one row per hyperparameter (or packed pair) and one column
// per active position. Gradient operations return an mdlr
// regularizer_status.
class pseudo_regularizer : public srzb::serializable_tag {
public:
  using vector_type = n_array_view<double const, 1>;
  using index_vector_type = n_array_view<long const, 1>;
  using sign_vector_type = n_array_view<signed char const, 1>;
  using vector_output = n_array_view<double, 1>;

  virtual ~pseudo_regularizer() = default;

  // m, the number of weights.
  virtual long domain_extent() const = 0;
  virtual long num_hyperparameters() const = 0;
  // The number of constraints on theta.
  virtual long num_constraints() const = 0;
  // The index in theta of the hyperparameter that can switch weight i off,
  // -1 when none can.
  virtual long get_activity_hyperparameter_index_of(long i) const = 0;
  // The penalty strength that the annihilating hyperparameter h produces,
  // its inverse and its first two derivatives.
  virtual double compute_annihilating_value(double h) const = 0;
  virtual double compute_annihilating_inverse_value(double v) const = 0;
  virtual double compute_annihilating_derivative1(double h) const = 0;
  virtual double compute_annihilating_derivative2(double h) const = 0;

  // Returns whether the value is finite.
  virtual bool compute_value(double& value, vector_type theta, vector_type w, index_vector_type active,
                             sign_vector_type signs) const = 0;
  virtual mdlr::regularizer_status compute_grad1_weight_vector(vector_output out, vector_type theta, vector_type w,
                                                               index_vector_type active,
                                                               sign_vector_type signs) const = 0;
  virtual mdlr::regularizer_status compute_grad2_weight_vector(vector_output out, vector_type theta, vector_type w,
                                                               index_vector_type active,
                                                               sign_vector_type signs) const = 0;
  virtual mdlr::regularizer_status compute_grad3_weight_vector(vector_output out, vector_type theta, vector_type w,
                                                               index_vector_type active, sign_vector_type signs) const;
  virtual mdlr::regularizer_status compute_grad4_weight_vector(vector_output out, vector_type theta, vector_type w,
                                                               index_vector_type active, sign_vector_type signs) const;
  virtual mdlr::regularizer_status compute_grad1_weight_derivative1_matrix(sparse_matrix_type& out, vector_type theta,
                                                                           vector_type w, index_vector_type active,
                                                                           sign_vector_type signs) const = 0;
  virtual mdlr::regularizer_status compute_grad1_weight_derivative2_matrix(sparse_matrix_type& out, vector_type theta,
                                                                           vector_type w, index_vector_type active,
                                                                           sign_vector_type signs) const;
  virtual mdlr::regularizer_status compute_grad2_weight_derivative1_matrix(sparse_matrix_type& out, vector_type theta,
                                                                           vector_type w, index_vector_type active,
                                                                           sign_vector_type signs) const = 0;
  virtual mdlr::regularizer_status compute_grad2_weight_derivative2_matrix(sparse_matrix_type& out, vector_type theta,
                                                                           vector_type w, index_vector_type active,
                                                                           sign_vector_type signs) const;
  virtual mdlr::regularizer_status compute_grad3_weight_derivative1_matrix(sparse_matrix_type& out, vector_type theta,
                                                                           vector_type w, index_vector_type active,
                                                                           sign_vector_type signs) const;

  // The constraints c_j(theta) >= 0 on the hyperparameters: one value, one
  // gradient column and one Hessian per constraint.
  virtual void compute_constraint_value(vector_output out, vector_type theta) const = 0;
  virtual void compute_constraint_gradient(n_array_view<double, 2> out, vector_type theta) const = 0;
  virtual void compute_constraint_hessian(n_array_view<double, 3> out, vector_type theta) const = 0;
};

} // namespace telka::mdlsr
