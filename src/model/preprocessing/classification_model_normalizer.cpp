/*
 * The constructor learns everything from the training data: the column means and scales, and the
 * sorted distinct labels. Afterwards the two transforms only read that state. Features go through
 * the shared feature transform, while a target is replaced by its position among the sorted labels
 * or by a sign.
 */
#include "model/preprocessing/classification_model_normalizer.hpp"

#include <algorithm>

#include "base/assert/assert.hpp"
#include "base/math/floating_point.hpp"
#include "base/system/panic.hpp"
#include "model/preprocessing/feature_normalization.hpp"

namespace telka::mdlpre {

classification_model_normalizer::classification_model_normalizer(
    classification_model_normalizer_options const& options, n_array_view<double const, 2> X,
    n_array_view<double const, 1> y)
    : center_features_(options.center_features), rescale_features_(options.rescale_features),
      with_bias_(options.with_bias), num_classes_(options.num_classes), sign_targets_(options.sign_targets),
      num_features_(X.columns() + (options.with_bias ? 1 : 0)) {
  check_sample_counts(X.rows(), y.extent());
  compute_feature_statistics(X, center_features_, rescale_features_, with_bias_, feature_mean_, feature_rescale_);
  labels_.reserve(static_cast<std::size_t>(y.extent()));
  for (long i = 0; i < y.extent(); ++i) {
    double label = y(i);
    // A NaN must be stopped before the sort, because it breaks the strict ordering std::sort
    // requires.
    if (!basmt::is_finite(label)) throw invalid_target_error();
    labels_.push_back(label);
  }
  std::sort(labels_.begin(), labels_.end());
  // 0.0 and -0.0 compare equal and count once.
  labels_.erase(std::unique(labels_.begin(), labels_.end()), labels_.end());
  auto distinct = static_cast<long>(labels_.size());
  // For labels {2, 5, 9} a requested count of 0 becomes 3, a count of 5 stays 5, and a count of 2
  // throws.
  if (num_classes_ == 0) num_classes_ = distinct;
  else if (num_classes_ < distinct) throw invalid_target_error();
}

void classification_model_normalizer::do_transform_feature_matrix(n_array_view<double const, 2> X,
                                                                  n_array_view<double, 2> out) const {
  apply_feature_transform(X, feature_mean_.cview(), feature_rescale_.cview(), with_bias_, out);
}

void classification_model_normalizer::do_transform_target_vector(n_array_view<double const, 1> y,
                                                                 n_array_view<double, 1> out) const {
  TELKA_ASSERT(out.extent() == y.extent());
  // Keeps front() below from running on an empty vector, as in a default-constructed normalizer.
  if (y.extent() > 0 && labels_.empty()) TELKA_PANIC("classification normalizer has no labels");
  for (long i = 0; i < y.extent(); ++i) {
    double label = y(i);
    if (sign_targets_) {
      out(i) = label == labels_.front() ? -1.0 : 1.0;
    } else {
      // The labels are ascending and distinct, so the offset is the class index: with {2, 5, 9},
      // label 5 gives 1.
      auto at = std::lower_bound(labels_.begin(), labels_.end(), label);
      out(i) = static_cast<double>(at - labels_.begin());
    }
  }
}

} // namespace telka::mdlpre
