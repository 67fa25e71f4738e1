#pragma once

#include "glm/sparse_objective/aloocv_objective.hpp"
#include "glm/sparse_optimization/region_optimizer.hpp"

namespace telka::glmso {

// A start point of a region's constrained optimization: theta[1] (the ridge
// strength's hyperparameter) is raised until the ALO-CV loss is defined
// there and its curvature along theta[1] is moderate.
class region_starter {
public:
  explicit region_starter(region_starter_options const& options) noexcept : options_(&options) {}
  explicit region_starter(region_starter_options&&) = delete; // the options must outlive it
  // Leaves theta at the start with its value, gradient and Hessian and the
  // state evaluated there (rebased); fails after max_attempts attempts.
  bool start_region(double& value, n_array_view<double, 1> gradient,
                    n_array_view<double, 2, linb::symmetric_structure> hessian, optj::evaluation_state* state,
                    glmsj::aloocv_objective& objective, n_array_view<double, 1> theta) const;

private:
  region_starter_options const* options_;
};

} // namespace telka::glmso
