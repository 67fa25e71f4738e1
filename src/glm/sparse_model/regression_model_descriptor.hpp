#pragma once

#include "glm/sparse_model/fit_options.hpp"
#include "glm/sparse_model/model.hpp"

namespace telka::glmsm {

// Least squares with a sparse penalty: one linear predictor.
class regression_model_descriptor {
public:
  explicit regression_model_descriptor(regression_model_options const& options) noexcept : options_(&options) {}
  explicit regression_model_descriptor(regression_model_options&&) = delete; // the options must outlive it
  // X is n x p, y has n targets.
  void fit(regression_fit_result& result, n_array_view<double const, 2> X, n_array_view<double const, 1> y) const;

private:
  regression_model_options const* options_;
};

} // namespace telka::glmsm
