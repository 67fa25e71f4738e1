/*
 * Filters out weights that are small next to the largest and renormalizes the rest, compacting in
 * place: kept never passes i, so no unread weight is overwritten.
 */
#include "numeric/transform/drop_insignificant_weights.hpp"

#include <cmath>

namespace telka::numtr {

void drop_insignificant_weights(n_array_view<double, 1>& weights, n_array_view<long, 1>& indices, double relative) {
  long const n = weights.size();
  double largest = 0;
  for (long i = 0; i < n; ++i) {
    if (std::fabs(weights[i]) > largest) largest = std::fabs(weights[i]);
  }
  // Weights 0.6, 0.001, 0.4 with relative 0.01 give the threshold 0.006 and keep positions 0 and
  // 2.
  double const threshold = relative * largest;
  long kept = 0;
  for (long i = 0; i < n; ++i) {
    // Written as the test for dropping, so that a NaN weight stays.
    if (threshold > std::fabs(weights[i])) continue;
    weights[kept] = weights[i];
    indices[kept] = i;
    ++kept;
  }
  weights = weights.head(kept);
  indices = indices.head(kept);
  double sum = 0;
  for (long i = 0; i < kept; ++i) sum += weights[i];
  for (long i = 0; i < kept; ++i) weights[i] /= sum;
}

} // namespace telka::numtr
