#include "model/preprocessing/model_normalizer.hpp"

#include "n_array/type/n_array.hpp"

namespace telka::mdlpre {

n_array_view<double, 2> model_normalizer::transform_feature_matrix(scoped_allocator& scope,
                                                                   n_array_view<double const, 2> X) const {
  long n = X.rows(), q = num_features();
  auto* data = static_cast<double*>(scope.allocate(sizeof(double) * static_cast<std::size_t>(n * q),
                                                   n_array_alignment));
  n_array_view<double, 2> out(data, n, q);
  do_transform_feature_matrix(X, out);
  return out;
}

n_array_view<double, 1> model_normalizer::transform_target_vector(scoped_allocator& scope,
                                                                  n_array_view<double const, 1> y) const {
  long n = y.extent();
  auto* data = static_cast<double*>(scope.allocate(sizeof(double) * static_cast<std::size_t>(n), n_array_alignment));
  n_array_view<double, 1> out(data, n);
  do_transform_target_vector(y, out);
  return out;
}

} // namespace telka::mdlpre
