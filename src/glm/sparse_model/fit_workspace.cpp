#include "glm/sparse_model/fit_workspace.hpp"

#include "glm/algorithm/aloocv/spectral_leverages.hpp"
#include "glm/sparse_objective/feature_moments.hpp"

namespace telka::glmsm {

double estimate_fit_workspace_bytes(double predictors, double variables, double observations, double hyperparameters,
                                    bool sample_blocks) {
  double d = predictors, p = variables, n = observations, q = hyperparameters;
  double m = d * p;               // weights
  double f = q * (q + 1) / 2;     // hyperparameter pairs
  double g = d * (d + 1) / 2;     // packed block pairs
  // The largest scratch block of the blocked products (2^19 doubles).
  constexpr double block = 1 << 19;
  // A region's copy of the normalized rows its on weights read (the fit
  // reads the others from the request's matrix) and, for a regression, its
  // decomposition of them: the rotation (penalized weights x weights), the
  // rotated rows where a fit of small features keeps them whole, and one
  // block of them where each evaluation forms them again. The rotated
  // columns a larger fit keeps lie within a copy of every weight's rows
  // beside its region's copy, and add nothing to the copy counted here.
  double kept = glmalo::keeps_rotated_features(static_cast<long>(m), static_cast<long>(n)) ? m * n : 0.0;
  double features = m * n + (sample_blocks ? m * m + kept + block : 0.0);
  // A regression's moments of all features, formed once per fit: their Gram
  // matrix and their products with the targets.
  double moments =
      sample_blocks && glmc::forms_feature_moments(static_cast<long>(m), static_cast<long>(n)) ? m * m + m : 0.0;
  // T = C^{-1} X: one part per class, as wide as its own and the later
  // classes' weights; a regression keeps none of its columns (its blocks
  // are those of the derivative pass below).
  double t_rows = d * m - p * d * (d - 1) / 2;
  double t = sample_blocks ? 0.0 : t_rows * n;
  // Two whole evaluation states live at once (the current point's and the
  // trial point's): the predictors, the link's derivatives and workspaces at
  // U and at U~, S, the LU blocks of G, V, U~, the predictor derivatives and
  // the ALO losses, the inner Hessian, its factor and the inverse factor,
  // and for a regression the two per-sample sums of the leverage
  // derivatives. Of the best region's state only its weights and ALO losses
  // are kept.
  double sums = sample_blocks ? 2.0 : 0.0;
  double state = (d * (8 + q + f) + 2 * g + d * d + 1 + sums) * n + t + 3 * m * m;
  double best = m + n;
  // The derivative pass: the derivatives of U~, the link's derivatives at U~,
  // those of A and S, the blocks of H^{-1} X_i and of dH Z (or the columns of
  // T formed again), dH and d2H, and the scaled block of the loss Hessian.
  double pass = (d * (2 * q + f) + d + g + 2 * g * (q + f)) * n + (q + 3) * block + m * m * (q + f);
  return 8 * (features + moments + 2 * state + best + pass);
}

} // namespace telka::glmsm
