#pragma once

#include "glm/sparse_objective/normalized_features.hpp"
#include "n_array/type/n_array.hpp"

// The second moments of a squared-error fit's normalized features X^T
// (p' x n) and targets y: the Gram matrix G = X X^T of every feature and the
// products X y. With them the gradient of the total loss sum_i (eta_i - y_i)^2
// with respect to any weight, on or off, at weights w over the on features,
//   g_f = sum_i X^T[f, i] 2 (eta_i - y_i) = 2 (sum_j G[f, f_j] w_j - (X y)_f),
// costs O(a) instead of a pass over the n samples, and a region's Gram matrix
// is a submatrix of G instead of a product over the samples.
namespace telka::glmc {

struct feature_moments {
  // G, p' x p', lower triangle.
  n_array<double, 2, linb::symmetric_structure> gram;
  // X y, p'.
  n_array<double, 1> target_products;
  // The Euclidean norm of y.
  double target_norm = 0.0;
};

// Whether a fit over `features` (p') x `samples` normalized features forms
// its moments: when G is no larger than the features themselves and at most
// 2^22 doubles (32 MiB), so that it neither costs more than a pass over the
// request's matrix per feature nor weighs on a wide fit's memory.
inline bool forms_feature_moments(long features, long samples) {
  return features <= samples && static_cast<double>(features) * static_cast<double>(features) <= 0x1p22;
}

// G and X y, by blocks of samples: each block of the normalized features is
// formed into scratch of a few hundred KiB and added by one symmetric rank
// update (the only product here that may use the library's threads).
void form_feature_moments(feature_moments& out, normalized_features const& x, n_array_view<double const, 1> y);

// G[f, g] from the lower triangle.
inline double gram_entry(feature_moments const& m, long f, long g) {
  return f >= g ? m.gram(f, g) : m.gram(g, f);
}

} // namespace telka::glmc
