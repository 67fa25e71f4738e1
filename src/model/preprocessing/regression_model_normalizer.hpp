#pragma once

#include "model/preprocessing/model_normalizer.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::mdlpre {

struct regression_model_normalizer_options {
  bool center_target = false;
  bool center_features = false;
  bool with_bias = false;
  // Divide the targets by the norm of the (centred) targets.
  bool rescale_target = false;
  // Divide each (centred) feature column by its norm.
  bool rescale_features = false;
};

// Centres and scales the features and the regression targets as the options
// ask. Default-constructed it normalizes nothing and has no features.
class regression_model_normalizer final : public model_normalizer {
public:
  regression_model_normalizer() = default;
  // X is n x p, y has n entries; n >= 1.
  regression_model_normalizer(regression_model_normalizer_options const& options, n_array_view<double const, 2> X,
                              n_array_view<double const, 1> y);
  // The same, writing the transformed X (what do_transform_feature_matrix
  // writes) into `transformed` (n x num_features) in the pass that takes the
  // features' statistics, so that X is read from memory once.
  regression_model_normalizer(regression_model_normalizer_options const& options, n_array_view<double const, 2> X,
                              n_array_view<double const, 1> y, n_array_view<double, 2> transformed);

  regression_model_normalizer_options const& options() const noexcept { return options_; }

  long num_features() const override { return num_features_; }
  bool with_bias() const override { return options_.with_bias; }
  n_array_view<double const, 1> feature_mean_vector() const override { return feature_mean_.cview(); }
  n_array_view<double const, 1> feature_rescale_vector() const override { return feature_rescale_.cview(); }
  double target_mean() const override { return target_mean_; }
  double target_rescale() const override { return target_rescale_; }
  void do_transform_feature_matrix(n_array_view<double const, 2> X, n_array_view<double, 2> out) const override;
  void do_transform_target_vector(n_array_view<double const, 1> y, n_array_view<double, 1> out) const override;

private:
  void set_target_statistics(n_array_view<double const, 1> y);

  regression_model_normalizer_options options_;
  long num_features_ = 0;
  n_array<double, 1> feature_mean_;
  n_array<double, 1> feature_rescale_;
  double target_mean_ = 0.0;
  double target_rescale_ = 1.0;
};

} // namespace telka::mdlpre
