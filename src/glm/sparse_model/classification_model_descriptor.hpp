#pragma once

#include "glm/sparse_model/fit_options.hpp"
#include "glm/sparse_model/model.hpp"

namespace telka::glmsm {

// Multi-class classification with a sparse penalty: labels become class
// indexes 0..K-1.
class classification_model_descriptor {
public:
  explicit classification_model_descriptor(classification_model_options const& options) noexcept
      : options_(&options) {}
  explicit classification_model_descriptor(classification_model_options&&) = delete; // the options must outlive it
  // X is n x p, y has n labels.
  void fit(classification_fit_result& result, n_array_view<double const, 2> X,
           n_array_view<double const, 1> y) const;

private:
  classification_model_options const* options_;
};

} // namespace telka::glmsm
