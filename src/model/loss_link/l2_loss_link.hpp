/*
 * Declares the squared-error link, whose domain of size one reduces the derivative tensors of the
 * general interface to one number per sample.
 */
#pragma once

#include "model/loss_link/multilinear_loss_link.hpp"

namespace telka::mdll {

// Squared error (q_i - y_i)^2 of one predictor per sample; q_i = 0 when eta
// has no row. No workspace. Matrix outputs have one row; an output with no
// rows is left untouched.
class l2_loss_link final : public multilinear_loss_link {
public:
  // Matches the single row of the matrix outputs; the index arguments of the derivative methods
  // can therefore only be 0 and are not looked at.
  long domain_extent() const override { return 1; }
  long full_domain_extent() const override { return 1; }
  // The loss carries no factor 1/2, so its first derivative is 2 (q - y) and its second is 2.
  bool is_squared_error() const override { return true; }

  // The workspace may be null: this class keeps the base's make_workspace, which returns null, and
  // none of its methods reads the argument.
  bool compute_value_vector(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                            vector_output out) const override;
  bool compute_derivative1_matrix(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                  matrix_output out) const override;
  bool compute_derivative1_slice_vector(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                        long c, vector_output out) const override;
  bool compute_full_derivative1_matrix(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                       matrix_output out) const override;
  // From the second order on the derivatives do not depend on the predictor, so eta is not read.
  bool compute_derivative2_matrix(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                  matrix_output out) const override;
  bool compute_derivative2_slice_matrix(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                        long c, matrix_output out) const override;
  bool compute_derivative2_diagonal_matrix(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                           matrix_output out) const override;
  bool compute_derivative3_vector(loss_link_workspace const* workspace, vector_type y, matrix_type eta, long a1,
                                  long a2, long a3, vector_output out) const override;
  bool compute_derivative3_slice_matrix(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                        long c, matrix_output out) const override;
  // Writes 0 for every sample, whatever the four indices are.
  bool compute_derivative4_vector(loss_link_workspace const* workspace, vector_type y, matrix_type eta, long a1,
                                  long a2, long a3, long a4, vector_output out) const override;
};

} // namespace telka::mdll
