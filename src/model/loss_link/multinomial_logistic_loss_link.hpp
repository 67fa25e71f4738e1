#pragma once

#include "model/loss_link/multilinear_loss_link.hpp"
#include "model/loss_link/multinomial_logistic_loss_link_workspace.hpp"
#include "serialization/binary/reader.hpp"
#include "serialization/binary/writer.hpp"

namespace telka::mdll {

// Softmax cross-entropy log Z_i - eta[t_i, i] over K classes, of which the
// last F are reference classes whose predictor is fixed at 0; D = K - F
// predictor rows. Targets are class indexes 0..K-1 stored as doubles
// (truncated toward zero); an operation that reads targets returns false
// when one is not a class index, so no class table is read outside its
// classes. Its derivatives of order two and above do not depend on y.
class multinomial_logistic_loss_link final : public multilinear_loss_link {
public:
  // An empty link, only to be filled by reading an archive.
  multinomial_logistic_loss_link() noexcept = default;
  // 1 <= K and 0 <= F <= K.
  multinomial_logistic_loss_link(long K, long F);

  long domain_extent() const override { return K_ - F_; }
  long full_domain_extent() const override { return K_; }
  long num_reference_classes() const noexcept { return F_; }
  // With a predictor for every class (no reference class) and at least two
  // of them: the softmax is unchanged by a common shift of the predictors.
  // A single class, with no contrasts to split on, does not declare it.
  bool has_shift_invariant_loss() const override { return F_ == 0 && K_ >= 2; }

  std::unique_ptr<loss_link_workspace> make_workspace(long n) const override;
  // False when a sample's softmax normalizer overflows or underflows (the
  // point is then not defined; see the workspace).
  bool compute_workspace(matrix_type eta, loss_link_workspace* workspace) const override;
  bool compute_workspace(matrix_type eta, index_vector_type active, loss_link_workspace* workspace) const override;

  bool compute_value_vector(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                            vector_output out) const override;
  bool compute_derivative1_matrix(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                  matrix_output out) const override;
  bool compute_derivative1_slice_vector(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                        long c, vector_output out) const override;
  bool compute_full_derivative1_matrix(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                       matrix_output out) const override;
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
  bool compute_derivative4_vector(loss_link_workspace const* workspace, vector_type y, matrix_type eta, long a1,
                                  long a2, long a3, long a4, vector_output out) const override;
  // The contractions from the cumulants of the class distribution, O(a^2)
  // per sample and direction (pair).
  bool compute_derivative3_contraction(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                       array_type v, array_output out) const override;
  bool compute_derivative4_contraction(loss_link_workspace const* workspace, vector_type y, matrix_type eta,
                                       array_type v, array_output out) const override;

  // The archive payload: K, then F, each a signed 64-bit integer.
  friend srzb::writer& operator&(srzb::writer& sink, multinomial_logistic_loss_link const& link);
  friend srzb::reader& operator&(srzb::reader& source, multinomial_logistic_loss_link& link);

private:
  long K_ = 0;
  long F_ = 0;
};

// The archive class id of the multinomial logistic loss link.
inline constexpr unsigned long long multinomial_logistic_loss_link_class_id = 0x0047ed0021310d43ULL;

} // namespace telka::mdll
