#pragma once

#include <cstdint>

#include "n_array/type/n_array_view.hpp"
#include "optimization/algorithm/objective.hpp"

namespace telka::opttrs {

// The record one step search works on; the caller provides the arrays.
struct step_search_attempt {
  std::int32_t num_subproblem_solutions = 0;
  n_array_view<double, 1> trial_x;
  optj::evaluation_state* trial_evaluation_state = nullptr;
  n_array_view<double, 1> step; // in the scaled coordinates of the model
  double step_length = 0.0;     // Euclidean norm of the step
  double radius = 0.0;          // set by the caller, lowered on rejection
  double shift = 0.0;           // lambda: the previous search's in, this one's out
  double trial_value = 0.0;
  double predicted_change = 0.0; // g.s + 1/2 s^T H s
  double actual_change = 0.0;    // trial value - current value; NaN when undefined
  double ratio = 0.0;            // actual / predicted; 1 when predicted is 0; NaN when undefined
};

} // namespace telka::opttrs
