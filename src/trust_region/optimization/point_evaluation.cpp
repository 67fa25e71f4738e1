#include "trust_region/optimization/point_evaluation.hpp"

#include <cfloat>
#include <cmath>

#include "n_array/expression/reduction.hpp"

namespace telka::opttr {

bool is_finite_value(double value) { return std::fabs(value) <= DBL_MAX; }

bool is_finite_evaluation(n_array_view<double const, 1> gradient,
                          n_array_view<double const, 2, linb::symmetric_structure> hessian) {
  return narpty::all_finite(gradient) && narpty::all_finite(hessian);
}

bool evaluate_trial_value(optj::objective& objective, opttrs::step_search_attempt& attempt) {
  return objective.compute_evaluation_state(attempt.trial_x, attempt.trial_evaluation_state) &&
         objective.compute_value(attempt.trial_x, attempt.trial_evaluation_state, attempt.trial_value) &&
         is_finite_value(attempt.trial_value);
}

bool is_same_point(n_array_view<double const, 1> trial_x, n_array_view<double const, 1> x) {
  for (long i = 0; i < x.extent(0); ++i)
    if (trial_x(i) != x(i)) return false;
  return true;
}

} // namespace telka::opttr
