#pragma once

#include "model/loss_link/multilinear_loss_link.hpp"
#include "model/regularizer/regularizer.hpp"

// Which form of the dense ALO-CV computation runs for which request. The
// choice reads two capabilities and the extents alone, never the data, so
// that a request always takes the same arithmetic:
//
//   squared-error link (is_squared_error) and a ridge of one hyperparameter
//   (single_strength_ridge_mapper), P penalized weights, n observations:
//     P <= n   ridge_weight_space   one factorization, P x P
//     P >  n   ridge_sample_space   one factorization, n x n
//   any other link or regularizer, m weights, D predictor rows, n
//   observations (an inner fit at every hyperparameter point):
//     m <= nD  weight_space         Cholesky factor of the m x m Hessian
//     m >  nD  sample_space         the nD x nD sample-space Hessian, whose
//                                   blocks are split on the contrasts for a
//                                   link with has_shift_invariant_loss
//
// The inner fit's step search takes the sample-space Hessian system for the
// same extents, so the ALO-CV part finds the form it needs. Where a
// weight-space ridge factorization fails (features that are not finite, a
// Gram matrix without an eigendecomposition) the general computation runs
// in its own form for the extents; a failed sample-space one fails the fit.
// The sparse fit's spectral leverages are not chosen here: they depend on
// the inner solution (one curvature for every sample, one strength for
// every penalized weight) and are taken region by region where it allows.
namespace telka::glmalo {

enum class aloocv_form {
  ridge_weight_space,
  ridge_sample_space,
  weight_space,
  sample_space,
};

// The extents and capabilities the choice reads.
struct aloocv_request_shape {
  // The squared error with a ridge of one hyperparameter: the closed form
  // applies. False when the general computation asks for its own form.
  bool closed_form_ridge = false;
  long weights = 0;            // m
  long penalized_weights = 0;  // P, the weights of theta (closed form only)
  long predictors = 0;         // D, predictor rows per observation
  long observations = 0;       // n
};

// The shape of a request for the link, the regularizer and n observations.
aloocv_request_shape describe_aloocv_request(mdll::multilinear_loss_link const& link,
                                             mdlr::regularizer const& regularizer, long observations);

// The form of the table above.
aloocv_form choose_aloocv_form(aloocv_request_shape const& shape);

} // namespace telka::glmalo
