/*
 * Allocates each result in the caller's scope and has the derived class's do_ override fill it, so
 * the returned view depends on that scope's memory.
 */
#include "model/preprocessing/model_normalizer.hpp"

#include "n_array/type/scoped_array.hpp"

namespace telka::mdlpre {

n_array_view<double, 2> model_normalizer::transform_feature_matrix(scoped_allocator& scope,
                                                                   n_array_view<double const, 2> X) const {
  // num_features() already counts the bias column: a 10 x 3 X with bias gets a 10 x 4 result.
  long n = X.rows(), q = num_features();
  auto out = allocate_scoped_array<double, 2>(scope, {n, q});
  do_transform_feature_matrix(X, out);
  return out;
}

n_array_view<double, 1> model_normalizer::transform_target_vector(scoped_allocator& scope,
                                                                  n_array_view<double const, 1> y) const {
  long n = y.extent();
  auto out = allocate_scoped_array<double, 1>(scope, {n});
  do_transform_target_vector(y, out);
  return out;
}

} // namespace telka::mdlpre
