#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array_view.hpp"

namespace telka::mdlpre {

// Puts the features (n x p, samples by features) and the targets of a model
// on the scale it is fitted on, and keeps the means and scales that map the
// fitted model back to the input scale. Everything is computed when the
// normalizer is built; it is read-only afterwards.
class model_normalizer {
public:
  virtual ~model_normalizer() = default;

  // p + 1 with a bias column, else p.
  virtual long num_features() const = 0;
  virtual bool with_bias() const = 0;
  // num_features entries each; the bias column has mean 0 and scale sqrt(n).
  virtual n_array_view<double const, 1> feature_mean_vector() const = 0;
  virtual n_array_view<double const, 1> feature_rescale_vector() const = 0;
  virtual double target_mean() const = 0;
  virtual double target_rescale() const = 0;
  // out (n x num_features) = the transformed X (n x p).
  virtual void do_transform_feature_matrix(n_array_view<double const, 2> X, n_array_view<double, 2> out) const = 0;
  // out (n) = the transformed y (n).
  virtual void do_transform_target_vector(n_array_view<double const, 1> y, n_array_view<double, 1> out) const = 0;

  // The transformed X in the caller's scoped memory, n x num_features.
  n_array_view<double, 2> transform_feature_matrix(scoped_allocator& scope, n_array_view<double const, 2> X) const;
  // The transformed y in the caller's scoped memory.
  n_array_view<double, 1> transform_target_vector(scoped_allocator& scope, n_array_view<double const, 1> y) const;

protected:
  model_normalizer() = default;
  model_normalizer(model_normalizer const&) = default;
  model_normalizer(model_normalizer&&) = default;
  model_normalizer& operator=(model_normalizer const&) = default;
  model_normalizer& operator=(model_normalizer&&) = default;
};

} // namespace telka::mdlpre
