#pragma once

#include <memory>

#include "model/loss_link/loss_link_workspace.hpp"
#include "n_array/type/n_array_view.hpp"
#include "serialization/binary/serializable_tag.hpp"

namespace telka::mdll {

// Turns the linear predictors of each sample into that sample's loss and
// supplies the derivatives of the loss with respect to the predictors up to
// order four.
//
// y holds n targets; eta is a x n, one column per sample, row j the
// predictor of active row j (a = D in a full evaluation; in a sparse one the
// workspace was computed with an active list of classes, every class not in
// it having predictor 0). Outputs are written whole. Packed outputs hold per
// sample the lower triangle of the symmetric a x a block column by column:
// entry (j, k), j <= k, at row j a - j (j - 1) / 2 + (k - j). Every compute
// operation returns whether it produced its output; false means the point
// is not defined.
class multilinear_loss_link : public srzb::serializable_tag {
public:
  using vector_type = n_array_view<double const, 1>;
  using matrix_type = n_array_view<double const, 2>;
  using index_vector_type = n_array_view<long const, 1>;
  using vector_output = n_array_view<double, 1>;
  using matrix_output = n_array_view<double, 2>;
  using array_type = n_array_view<double const, 3>;
  using array_output = n_array_view<double, 3>;

  virtual ~multilinear_loss_link() = default;

  // D, the number of predictor rows.
  virtual long domain_extent() const = 0;
  // K, the number of classes.
  virtual long full_domain_extent() const = 0;

  // Whether the loss of every sample is the squared error (q_i - y_i)^2 of
  // one predictor row (D = K = 1): its first derivative is 2 (q_i - y_i),
  // its second is 2 at every sample and every point, and the higher ones
  // are 0. A fit may then take its loss gradients and curvature from the
  // second moments of its features and targets, formed once, instead of
  // from passes over the samples at each point. False unless a link
  // declares it.
  virtual bool is_squared_error() const { return false; }

  // Whether the loss of every sample is invariant to a common shift of its
  // predictors, l(y, eta + t 1) = l(y, eta) for every t: every second
  // derivative block then annihilates the all-ones vector, and the curvature
  // lives on its complement (the contrasts, D - 1 dimensions). A Hessian may
  // then be split on the contrasts. False unless a link declares it.
  virtual bool has_shift_invariant_loss() const { return false; }

  // A link without a workspace returns an empty pointer and its compute
  // operations receive a null workspace.
  virtual std::unique_ptr<loss_link_workspace> make_workspace(long n) const;
  virtual bool compute_workspace(matrix_type eta, loss_link_workspace* workspace) const;
  virtual bool compute_workspace(matrix_type eta, index_vector_type active, loss_link_workspace* workspace) const;

  // n losses.
  virtual bool compute_value_vector(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                    vector_output out) const = 0;
  // a x n first derivatives.
  virtual bool compute_derivative1_matrix(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                          matrix_output out) const = 0;
  // n first derivatives with respect to the predictor of class c (< D); a
  // class without an active row is taken at predictor 0.
  virtual bool compute_derivative1_slice_vector(loss_link_workspace const* workspace, vector_type y,
                                                matrix_type eta, long c, vector_output out) const = 0;
  // K x n first derivatives with respect to every class's predictor.
  virtual bool compute_full_derivative1_matrix(loss_link_workspace const* workspace, vector_type y,
                                               matrix_type eta, matrix_output out) const = 0;
  // a(a+1)/2 x n packed second derivatives.
  virtual bool compute_derivative2_matrix(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                          matrix_output out) const = 0;
  // a x n second derivatives d/d(class c) d/d(row j).
  virtual bool compute_derivative2_slice_matrix(loss_link_workspace const* workspace, vector_type y,
                                                matrix_type eta, long c, matrix_output out) const = 0;
  // a x n diagonal second derivatives.
  virtual bool compute_derivative2_diagonal_matrix(loss_link_workspace const* workspace, vector_type y,
                                                   matrix_type eta, matrix_output out) const = 0;
  // n third derivatives with respect to rows a1, a2, a3.
  virtual bool compute_derivative3_vector(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                          long a1, long a2, long a3, vector_output out) const = 0;
  // a(a+1)/2 x n packed third derivatives d/d(class c) d/d(row j) d/d(row k).
  virtual bool compute_derivative3_slice_matrix(loss_link_workspace const* workspace, vector_type y,
                                                matrix_type eta, long c, matrix_output out) const = 0;
  // n fourth derivatives with respect to rows a1..a4.
  virtual bool compute_derivative4_vector(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                          long a1, long a2, long a3, long a4, vector_output out) const = 0;

  // The derivatives of order three and four contracted with directions of
  // the predictors: v is a x r x n, direction t of sample i in v(:, t, i).
  // The general forms make a^3 and a^4 calls of the operations above per
  // output block; a link whose derivatives have a closed form overrides them.
  //
  // a(a+1)/2 x r x n, packed rows: sum_c l'''_{jkc} v(c, t, i).
  virtual bool compute_derivative3_contraction(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                               array_type v, array_output out) const;
  // a(a+1)/2 x r(r+1)/2 x n, packed rows and packed direction pairs s <= t:
  // sum_{c,e} l''''_{jkce} v(c, s, i) v(e, t, i).
  virtual bool compute_derivative4_contraction(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                               array_type v, array_output out) const;
};

} // namespace telka::mdll
