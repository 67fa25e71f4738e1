/*
 * Gives the optional derivative operations of a pseudo regularizer a fallback that reads no
 * argument, leaves its output as it was and returns not_provided. A concrete regularizer overrides
 * the ones it can compute; compute_regularizer_terms treats the rest as absent and goes on,
 * because it stops on failure alone.
 */
#include "model/sparse_regularizer/pseudo_regularizer.hpp"

namespace telka::mdlsr {

using mdlr::regularizer_status::not_provided;

// The output view holds no new result after this call, so a caller must look at the status before
// reading it.
mdlr::regularizer_status pseudo_regularizer::compute_grad3_weight_vector(vector_output, vector_type, vector_type,
                                                                         index_vector_type, sign_vector_type) const {
  return not_provided;
}

mdlr::regularizer_status pseudo_regularizer::compute_grad4_weight_vector(vector_output, vector_type, vector_type,
                                                                         index_vector_type, sign_vector_type) const {
  return not_provided;
}

// The matrix is neither resized nor cleared here: whatever it held before the call is still there.
mdlr::regularizer_status pseudo_regularizer::compute_grad1_weight_derivative2_matrix(sparse_matrix_type&, vector_type,
                                                                                     vector_type, index_vector_type,
                                                                                     sign_vector_type) const {
  return not_provided;
}

mdlr::regularizer_status pseudo_regularizer::compute_grad2_weight_derivative2_matrix(sparse_matrix_type&, vector_type,
                                                                                     vector_type, index_vector_type,
                                                                                     sign_vector_type) const {
  return not_provided;
}

mdlr::regularizer_status pseudo_regularizer::compute_grad3_weight_derivative1_matrix(sparse_matrix_type&, vector_type,
                                                                                     vector_type, index_vector_type,
                                                                                     sign_vector_type) const {
  return not_provided;
}

} // namespace telka::mdlsr
