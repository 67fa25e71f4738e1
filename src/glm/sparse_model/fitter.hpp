#pragma once

#include "glm/sparse_model/fit_options.hpp"
#include "glm/sparse_model/model.hpp"

namespace telka::glmsm {

// Runs the region walk on the normalized, transposed problem and turns the
// best region into a model on the raw scale.
class fitter {
public:
  explicit fitter(fit_options const& options) noexcept : options_(&options) {}
  explicit fitter(fit_options&&) = delete; // the options must outlive it
  void fit(fit_result& result, fit_problem_descriptor const& problem) const;

private:
  fit_options const* options_;
};

} // namespace telka::glmsm
