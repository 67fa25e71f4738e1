#pragma once

#include <span>
#include <vector>

#include "model/preprocessing/invalid_target_error.hpp"
#include "model/preprocessing/model_normalizer.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::mdlpre {

struct classification_model_normalizer_options {
  bool center_features = false;
  bool rescale_features = false;
  bool with_bias = false;
  // The class count K; 0 takes the number of distinct labels.
  long num_classes = 0;
  // Targets become -1 (the smallest label) and +1 instead of class indexes.
  bool sign_targets = false;
};

// Normalizes the features like the regression normalizer and turns labels
// into class indexes 0..(distinct count - 1), the positions of the labels in
// ascending order. Default-constructed it has no features and no classes.
class classification_model_normalizer final : public model_normalizer {
public:
  classification_model_normalizer() = default;
  // X is n x p, y has n labels; n >= 1. Throws invalid_target_error for a
  // label that is not finite and for more distinct labels than a non-zero
  // num_classes.
  classification_model_normalizer(classification_model_normalizer_options const& options,
                                  n_array_view<double const, 2> X, n_array_view<double const, 1> y);

  bool center_features() const noexcept { return center_features_; }
  bool rescale_features() const noexcept { return rescale_features_; }
  long num_classes() const noexcept { return num_classes_; }
  bool sign_targets() const noexcept { return sign_targets_; }
  // The distinct labels, ascending.
  std::span<double const> labels() const noexcept { return labels_; }

  long num_features() const override { return num_features_; }
  bool with_bias() const override { return with_bias_; }
  n_array_view<double const, 1> feature_mean_vector() const override { return feature_mean_.cview(); }
  n_array_view<double const, 1> feature_rescale_vector() const override { return feature_rescale_.cview(); }
  double target_mean() const override { return 0.0; }
  double target_rescale() const override { return 1.0; }
  void do_transform_feature_matrix(n_array_view<double const, 2> X, n_array_view<double, 2> out) const override;
  void do_transform_target_vector(n_array_view<double const, 1> y, n_array_view<double, 1> out) const override;

private:
  bool center_features_ = false;
  bool rescale_features_ = false;
  bool with_bias_ = false;
  long num_classes_ = 0;
  bool sign_targets_ = false;
  long num_features_ = 0;
  n_array<double, 1> feature_mean_;
  n_array<double, 1> feature_rescale_;
  std::vector<double> labels_;
};

} // namespace telka::mdlpre
