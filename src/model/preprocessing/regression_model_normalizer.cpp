/*
 * Both constructors check the sample counts, take the feature statistics and then the target
 * statistics; they differ only in whether the transformed features are written along the way. The
 * transforms later apply the stored means and scales to whatever data they are given, so new
 * samples land on the scale of the training data.
 */
#include "model/preprocessing/regression_model_normalizer.hpp"

#include <cmath>

#include "base/assert/assert.hpp"
#include "model/preprocessing/feature_normalization.hpp"
#include "n_array/expression/reduction.hpp"

namespace telka::mdlpre {

regression_model_normalizer::regression_model_normalizer(regression_model_normalizer_options const& options,
                                                         n_array_view<double const, 2> X,
                                                         n_array_view<double const, 1> y)
    : options_(options), num_features_(X.columns() + (options.with_bias ? 1 : 0)) {
  check_sample_counts(X.rows(), y.extent());
  compute_feature_statistics(X, options.center_features, options.rescale_features, options.with_bias,
                             feature_mean_, feature_rescale_);
  set_target_statistics(y);
}

regression_model_normalizer::regression_model_normalizer(regression_model_normalizer_options const& options,
                                                         n_array_view<double const, 2> X,
                                                         n_array_view<double const, 1> y,
                                                         n_array_view<double, 2> transformed)
    : options_(options), num_features_(X.columns() + (options.with_bias ? 1 : 0)) {
  // Must come first: a sample count of zero would make the target mean a division by zero.
  check_sample_counts(X.rows(), y.extent());
  // Only the features are transformed here; the targets still need do_transform_target_vector.
  compute_normalized_features(X, options.center_features, options.rescale_features, options.with_bias,
                              feature_mean_, feature_rescale_, transformed);
  set_target_statistics(y);
}

// The mean is set before the norm because the norm is taken about it. Without centring
// target_mean_ keeps its initial 0, so y = {3, 4} with rescaling alone has norm 5 and becomes
// {0.6, 0.8}.
void regression_model_normalizer::set_target_statistics(n_array_view<double const, 1> y) {
  auto n = static_cast<double>(y.extent());
  if (options_.center_target) target_mean_ = naro::stable_sum_elements(y) / n;
  if (options_.rescale_target) {
    target_rescale_ = lino::compute_scaled_norm2(y, target_mean_);
    // A norm of 0 means every target equals the mean; dividing by 1 then gives zeros rather than 0
    // / 0.
    if (target_rescale_ == 0.0) target_rescale_ = 1.0;
  }
}

void regression_model_normalizer::do_transform_feature_matrix(n_array_view<double const, 2> X,
                                                              n_array_view<double, 2> out) const {
  apply_feature_transform(X, feature_mean_.cview(), feature_rescale_.cview(), options_.with_bias, out);
}

void regression_model_normalizer::do_transform_target_vector(n_array_view<double const, 1> y,
                                                             n_array_view<double, 1> out) const {
  TELKA_ASSERT(out.extent() == y.extent());
  // Predictions return to the input scale by the inverse, value * target_rescale_ + target_mean_.
  for (long i = 0; i < y.extent(); ++i) out(i) = (y(i) - target_mean_) / target_rescale_;
}

} // namespace telka::mdlpre
