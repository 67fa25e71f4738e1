#include "trust_region/optimization/step_searcher.hpp"

#include "base/system/interruption.hpp"
#include "n_array/expression/reduction.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "trust_region/optimization/trust_region_subproblem_solver.hpp"

namespace telka::opttrs {

bool search_acceptable_step(trust_region_adjuster const& adjuster, step_search_attempt& attempt,
                            evaluation_callback evaluate, optb::local_quadratic_approximation const& model) {
  trust_region_subproblem_safeguard safeguard(model.gradient, attempt.radius, model.hessian);
  trust_region_subproblem_solver solver;
  long n = model.x.extent(0);
  for (long tried = 0; tried < maximum_step_search_attempts; ++tried) {
    bassy::check_interruption();
    // After a rejection the radius has shrunk: what the safeguard learnt at
    // the larger radius carries over.
    if (model.shifted_system != nullptr) {
      attempt.predicted_change =
          attempt.num_subproblem_solutions == 0
              ? solver.solve(safeguard, model.gradient, model.hessian, attempt.radius, attempt.shift, attempt.step,
                             *model.shifted_system)
              : solver.resolve(safeguard, model.gradient, model.hessian, attempt.radius, attempt.shift,
                               attempt.step, *model.shifted_system);
    } else {
      attempt.predicted_change =
          attempt.num_subproblem_solutions == 0
              ? solver.solve(safeguard, model.gradient, model.hessian, attempt.radius, attempt.shift, attempt.step)
              : solver.resolve(safeguard, model.gradient, model.hessian, attempt.radius, attempt.shift,
                               attempt.step);
    }
    ++attempt.num_subproblem_solutions;
    attempt.step_length = lino::compute_norm2(attempt.step);
    for (long i = 0; i < n; ++i) attempt.trial_x(i) = model.x(i) + attempt.step(i) / model.scale(i);

    step_verdict verdict = evaluate(attempt) ? adjuster.on_evaluation(attempt, model.value)
                                             : adjuster.on_evaluation_failure(attempt, model.value);
    switch (verdict) {
    case step_verdict::accept:
      return true;
    case step_verdict::reject:
      attempt.radius = adjuster.adjust_on_reject(attempt);
      break;
    case step_verdict::give_up:
      return false;
    }
  }
  return false;
}

void step_searcher::find_acceptable_step(step_search_attempt& attempt, evaluation_callback evaluate,
                                         optb::local_quadratic_approximation const& model) const {
  if (!search_acceptable_step(*adjuster_, attempt, evaluate, model))
    throw optb::optimizer_trust_region_collapse_error();
}

} // namespace telka::opttrs
