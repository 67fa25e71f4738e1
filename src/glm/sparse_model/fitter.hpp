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

// The workspace of a fit in bytes, from its extents: n observations, m
// weights per class (the features and the bias, if any) and K classes (1 for
// a regression), so that a caller can refuse a fit the machine cannot hold
// before any of it is allocated. Once every weight is on, the inner fit and
// the criterion over the two hyperparameters need the structures of the
// dense ALO-CV fit of the same extents, which bound the sparse fit's from
// above. A double, so that large extents cannot wrap.
double estimate_fit_workspace_bytes(double observations, double weights, double classes);

} // namespace telka::glmsm
