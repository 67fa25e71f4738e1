#pragma once

#include "model/space/variable_mapper.hpp"
#include "model/sparse_regularizer/pseudo_regularizer.hpp"
#include "serialization/binary/reader.hpp"
#include "serialization/binary/writer.hpp"

namespace telka::mdlsr {

// The elastic net inside a sign region,
//   R = sum over active i of (s_i alpha^2 w_i + beta^2 w_i^2),
// with theta = (alpha_0..alpha_{k-1}, beta_0..beta_{k-1}): a weight of
// mapper group r takes alpha_r and beta_r, a weight fixed at v takes
// alpha = beta = v (so a bias fixed at 0.0 is free). alpha_r is the
// hyperparameter that can switch a weight of group r off; strengths are
// squares of hyperparameters. There are no constraints on theta.
class pseudo_elastic_net_regularizer final : public pseudo_regularizer {
public:
  // No weights; only to be filled by reading an archive.
  pseudo_elastic_net_regularizer() = default;
  explicit pseudo_elastic_net_regularizer(mdlspc::variable_mapper&& mapper);

  mdlspc::variable_mapper const& mapper() const noexcept { return mapper_; }

  long domain_extent() const override { return m_; }
  long num_hyperparameters() const override { return num_hyperparameters_; }
  long num_constraints() const override { return 0; }
  long get_activity_hyperparameter_index_of(long i) const override;
  double compute_annihilating_value(double h) const override { return h * h; }
  double compute_annihilating_inverse_value(double v) const override;
  double compute_annihilating_derivative1(double h) const override { return 2.0 * h; }
  double compute_annihilating_derivative2(double) const override { return 2.0; }

  bool compute_value(double& value, vector_type theta, vector_type w, index_vector_type active,
                     sign_vector_type signs) const override;
  mdlr::regularizer_status compute_grad1_weight_vector(vector_output out, vector_type theta, vector_type w,
                                                       index_vector_type active, sign_vector_type signs) const override;
  mdlr::regularizer_status compute_grad2_weight_vector(vector_output out, vector_type theta, vector_type w,
                                                       index_vector_type active, sign_vector_type signs) const override;
  mdlr::regularizer_status compute_grad1_weight_derivative1_matrix(sparse_matrix_type& out, vector_type theta,
                                                                   vector_type w, index_vector_type active,
                                                                   sign_vector_type signs) const override;
  mdlr::regularizer_status compute_grad1_weight_derivative2_matrix(sparse_matrix_type& out, vector_type theta,
                                                                   vector_type w, index_vector_type active,
                                                                   sign_vector_type signs) const override;
  mdlr::regularizer_status compute_grad2_weight_derivative1_matrix(sparse_matrix_type& out, vector_type theta,
                                                                   vector_type w, index_vector_type active,
                                                                   sign_vector_type signs) const override;
  mdlr::regularizer_status compute_grad2_weight_derivative2_matrix(sparse_matrix_type& out, vector_type theta,
                                                                   vector_type w, index_vector_type active,
                                                                   sign_vector_type signs) const override;

  void compute_constraint_value(vector_output, vector_type) const override {}
  void compute_constraint_gradient(n_array_view<double, 2>, vector_type) const override {}
  void compute_constraint_hessian(n_array_view<double, 3>, vector_type) const override {}

  // The archive payload is the mapper's archive; reading rebuilds the
  // regularizer from the mapper read.
  friend srzb::writer& operator&(srzb::writer& sink, pseudo_elastic_net_regularizer const& regularizer);
  friend srzb::reader& operator&(srzb::reader& source, pseudo_elastic_net_regularizer& regularizer);

private:
  struct strengths {
    double alpha;
    double beta;
  };
  // alpha and beta of the weight with global index i.
  strengths hyperparameters_of(vector_type theta, long i) const;
  void check_arguments(vector_type theta, vector_type w, index_vector_type active, sign_vector_type signs) const;

  long m_ = 0;
  long num_hyperparameters_ = 0;
  mdlspc::variable_mapper mapper_;
};

// The archive class id of the pseudo elastic-net regularizer.
inline constexpr unsigned long long pseudo_elastic_net_regularizer_class_id = 0x9063513c0b1172d9ULL;

} // namespace telka::mdlsr
