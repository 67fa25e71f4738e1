/*
 * Carries out one step along a candidate direction: line_search finds the nearest blocking
 * constraint, the maximum step caps its length, and the result receives the new point, its value
 * and gradient, and the change in value.
 */
#include <cmath>

#include "base/math/floating_point.hpp"
#include "base/system/panic.hpp"
#include "linear_algebra/product/product.hpp"
#include "programming/quadratic/step_computation.hpp"

namespace telka::prgq {

void evaluate_candidate_step(candidate_step_evaluation_result& result, candidate_step_descriptor const& candidate) {
  line_search_result blocking = line_search(candidate);
  double step;
  // On a tie the maximum step wins and no constraint is reported as blocking.
  if (blocking.step < candidate.maximum_step) {
    step = blocking.step;
    result.blocking_sign = blocking.sign;
    result.blocking_position = blocking.position;
  } else {
    step = candidate.maximum_step;
    result.blocking_sign = 0;
    result.blocking_position = -1;
  }
  if (!basmt::is_finite(step)) TELKA_PANIC("step is unbounded");
  long n = candidate.x.extent(0);
  for (long i = 0; i < n; ++i) result.x(i) = candidate.x(i) + step * candidate.direction(i);
  result.step = step;
  result.value = compute_value_gradient(result.gradient, *candidate.program, result.x);
  if (step == 0.0) {
    result.change = 0.0;
    return;
  }
  // The change comes from slope and curvature at the old point, avoiding the cancellation of
  // subtracting two close values: t1 = -4, t2 = 2 and step 2 give -8 + 4 = -4.
  double t1, t2;
  linp::compute_taylor_terms12(t1, t2, candidate.gradient, candidate.program->hessian, candidate.direction);
  result.change = step * t1 + 0.5 * (step * step) * t2;
}

} // namespace telka::prgq
