/*
 * Searches for an acceptable step by solving a trust-region subproblem, trying the resulting point
 * and shrinking the radius until the adjuster accepts or gives up. One loop serves both the dense
 * and the structured model; each entry point hands it a callback that solves its own kind of
 * subproblem. Callback and loop communicate through the attempt: the loop lowers the radius and
 * counts the solutions, and the callback reads both on its next call.
 */
#include "trust_region/optimization/step_searcher.hpp"

#include "base/system/interruption.hpp"
#include "n_array/expression/reduction.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "trust_region/optimization/trust_region_subproblem_solver.hpp"

namespace telka::opttrs {

namespace {

// The loop both models share: solve (the subproblem solver's answer is the
// predicted change), step to the trial point, evaluate, and accept, shrink
// or give up.
bool search_with(trust_region_adjuster const& adjuster, step_search_attempt& attempt, evaluation_callback evaluate,
                 n_array_view<double const, 1> x, double value, n_array_view<double const, 1> scale,
                 basf::function_ref<double()> solve_subproblem) {
  long n = x.extent(0);
  for (long tried = 0; tried < maximum_step_search_attempts; ++tried) {
    bassy::check_interruption();
    attempt.predicted_change = solve_subproblem();
    // Counted after the solve, because the callback tests for 0 to recognise its first call.
    ++attempt.num_subproblem_solutions;
    attempt.step_length = lino::compute_norm2(attempt.step);
    // The step is in scaled coordinates, so it is divided back: a step of 6 at scale 2 moves x by
    // 3. Scales must be nonzero.
    for (long i = 0; i < n; ++i) attempt.trial_x(i) = x(i) + attempt.step(i) / scale(i);

    // An undefined trial point does not end the search by itself; the adjuster gives a verdict on
    // it too.
    step_verdict verdict =
        evaluate(attempt) ? adjuster.on_evaluation(attempt, value) : adjuster.on_evaluation_failure(attempt, value);
    switch (verdict) {
    case step_verdict::accept:
      return true;
    case step_verdict::reject:
      // The callback holds the attempt by reference, so the next solve sees this new radius. The
      // break leaves only the switch, and the loop goes on.
      attempt.radius = adjuster.adjust_on_reject(attempt);
      break;
    case step_verdict::give_up:
      return false;
    }
  }
  // Running out of attempts looks the same to the caller as giving up; the attempt still holds the
  // last rejected trial.
  return false;
}

} // namespace

bool search_acceptable_step(trust_region_adjuster const& adjuster, step_search_attempt& attempt,
                            evaluation_callback evaluate, optb::local_quadratic_approximation const& model) {
  // Safeguard and solver live outside the callback so that they last for the whole search; the
  // safeguard starts from the radius the attempt came in with.
  trust_region_subproblem_safeguard safeguard(model.gradient, attempt.radius, model.hessian);
  trust_region_subproblem_solver solver;
  // After a rejection the radius has shrunk: what the safeguard learnt at
  // the larger radius carries over.
  auto solve_subproblem = [&] {
    // Needs a fresh attempt: with a count above 0 on entry, the first call would be a resolve with
    // no solve before it.
    return attempt.num_subproblem_solutions == 0
               ? solver.solve(safeguard, model.gradient, model.hessian, attempt.radius, attempt.shift, attempt.step)
               : solver.resolve(safeguard, model.gradient, model.hessian, attempt.radius, attempt.shift,
                                attempt.step);
  };
  return search_with(adjuster, attempt, evaluate, model.x, model.value, model.scale, solve_subproblem);
}

bool search_acceptable_structured_step(trust_region_adjuster const& adjuster, step_search_attempt& attempt,
                                       evaluation_callback evaluate,
                                       optb::structured_quadratic_approximation const& model) {
  // The structured model has no full Hessian to pass, so the safeguard is given the gradient's
  // norm, a bound on the Hessian's norm and the scaled diagonal instead.
  trust_region_subproblem_safeguard safeguard(lino::compute_norm2(model.gradient), attempt.radius,
                                              model.hessian_norm_bound, model.scaled_diagonal);
  trust_region_subproblem_solver solver;
  auto solve_subproblem = [&] {
    return attempt.num_subproblem_solutions == 0
               ? solver.solve(safeguard, model, attempt.radius, attempt.shift, attempt.step)
               : solver.resolve(safeguard, model, attempt.radius, attempt.shift, attempt.step);
  };
  return search_with(adjuster, attempt, evaluate, model.x, model.value, model.scale, solve_subproblem);
}

void step_searcher::find_acceptable_step(step_search_attempt& attempt, evaluation_callback evaluate,
                                         optb::local_quadratic_approximation const& model) const {
  // Turns both ways of failing, a give-up verdict and exhausted attempts, into one exception, so a
  // normal return means the attempt holds an accepted step.
  if (!search_acceptable_step(*adjuster_, attempt, evaluate, model))
    throw optb::optimizer_trust_region_collapse_error();
}

} // namespace telka::opttrs
