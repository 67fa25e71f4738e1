/*
 * Defaults for penalties that do not override them: no limit on the derivative order, no promise
 * of semidefiniteness, and no third- or fourth-order pieces.
 */
#include "model/regularizer/regularizer.hpp"

#include <limits>

namespace telka::mdlr {

long regularizer::max_order() const { return std::numeric_limits<long>::max(); }

bool regularizer::is_positive_semidefinite() const { return false; }

// The output is left unwritten, so a caller must check the status before reading it.
regularizer_status regularizer::compute_grad3_weight_vector(vector_type, vector_type, vector_output) const {
  return regularizer_status::not_provided;
}

regularizer_status regularizer::compute_grad4_weight_vector(vector_type, vector_type, vector_output) const {
  return regularizer_status::not_provided;
}

regularizer_status regularizer::compute_grad3_weight_derivative1_matrix(vector_type, vector_type,
                                                                        sparse_matrix_type&) const {
  return regularizer_status::not_provided;
}

} // namespace telka::mdlr
