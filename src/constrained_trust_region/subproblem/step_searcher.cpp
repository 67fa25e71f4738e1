/*
 * Searches for one step of a constrained trust-region iteration by repeating trials until one is
 * accepted or the search gives up. Each trial solves a penalty program that lowers the modelled
 * violation, then a second program from the point reached that lowers the objective model, and
 * evaluates the sum of both steps. The penalty is raised for the trial before the predicted and
 * actual merit changes are compared, and the director turns their ratio into a radius and a
 * verdict. Trials share the caller's arrays, but the scalar results are stored only on acceptance.
 */
#include "constrained_trust_region/subproblem/step_searcher.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <iostream>

#include "linear_algebra/product/product.hpp"
#include "n_array/n_array.hpp"
#include "n_array/type/scoped_array.hpp"
#include "programming/qcqp/constraint_evaluation.hpp"
#include "programming/qcqp/solver.hpp"
#include "programming/qcqp/step_search.hpp"

namespace telka::ctrsp {

namespace {

// Every retry shrinks the radius at least fourfold, so a search reaches the
// minimum radius long before this many trials.
constexpr int trial_limit = 2000;

using symmetric_view = n_array_view<double const, 2, linb::symmetric_structure>;

// The two subproblems take different curvature: the penalty step uses adjusted_hessian, the matrix
// B, while the tangential step and the gradient at its start use the objective's own hessian.
struct step_problem_descriptor {
  n_array_view<double const, 1> gradient;
  symmetric_view hessian;
  symmetric_view adjusted_hessian;
  n_array_view<double const, 1> constraint_values;
  n_array_view<double const, 2> constraint_gradients;
  n_array_view<double const, 3> constraint_hessians;
  // Exactly zero skips the penalty program, and the whole step is then tangential.
  double violation;
  double radius;
  double penalty;
  double penalty_step_radius_fraction;
};

struct step_computation_result {
  n_array_view<double, 1> step;
  n_array_view<double, 1> multipliers;
  // Comes in with its full room and is cut to the active count by compute_sqcqp_step, as are the
  // multipliers. The indices name constraints c_j; active box bounds are left out.
  n_array_view<std::int64_t, 1> active;
  double normal_step_curvature = 0.0; // 0.5 p^T B p
  double linearized_violation = 0.0;  // v_p
};

// One trial of the search.
struct step_attempt_result {
  n_array_view<double, 1> x;
  n_array_view<double, 1> multipliers;
  n_array_view<std::int64_t, 1> active;
  n_array_view<double, 1> predicted_constraint_values;
  n_array_view<double, 1> constraint_values;
  n_array_view<double, 1> constraint_values_copy;
  optj::evaluation_state* trial_state;
  // Starts from the search's incoming penalty in every trial, so a raise made for a rejected trial
  // is forgotten.
  double penalty = 0.0;
  // Set to the radius when a subproblem was not solved. Zero makes the director give up, since a
  // smaller box would not change a zero step.
  double step_length = 0.0;
  double model_change = 0.0;
  double value = 0.0;
};

// Solves a QCQP from z (in place) with its multipliers and active set;
// solved is false when the QCQP solver could not solve it.
struct qcqp_solution {
  // Indices count the program's own constraints, where the n box bounds come first.
  n_array_view<std::int64_t, 1> active;
  n_array_view<double, 1> multipliers;
  bool solved = false;
};

qcqp_solution solve_qcqp(scoped_allocator& scope, prgqcq::solver_options const& options,
                         prgqcq::qcq_program const& program, n_array_view<double, 1> z, double radius) {
  // The arrays come from the caller's scope, so the returned views stay valid until that scope
  // ends.
  long capacity = std::min(z.extent(0), program.cV.extent(0));
  prgqcq::solver_result result;
  result.x = z;
  result.active = allocate_scoped_array<std::int64_t, 1>(scope, {capacity});
  result.multipliers = allocate_scoped_array<double, 1>(scope, {capacity});
  bool solved = prgqcq::solver(options).try_solve(result, program, radius);
  return {result.active, result.multipliers, solved};
}

// A constraint Hessian C (n x n) into the p block of an N x N matrix with weight w.
void embed(n_array_view<double, 2> destination, n_array_view<double const, 2> c, double weight) {
  // Only the lower triangle is read and written. The weighted entries are added, so several
  // constraints can be summed into one destination, and rows and columns beyond n stay as they
  // were.
  long n = c.rows();
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) destination(i, j) += weight * c(i, j);
}

// The penalty program over z = (p, sigma_j for the violated j): B plus rho
// times the violation of the violated constraints' models, the satisfied
// ones kept satisfied, |p_i| <= radius.
prgqcq::qcq_program make_penalty_step_qcq_program(scoped_allocator& scope, step_problem_descriptor const& p,
                                                  n_array_view<std::int64_t const, 1> violated,
                                                  n_array_view<std::int64_t const, 1> satisfied, double radius) {
  // The violation max(-c, 0) equals (|c| - c) / 2, and a slack sigma >= |c| replaces the absolute
  // value, which is not smooth. Where the model of c is -3, sigma settles at 3 and the term is (3
  // + 3) / 2 = 3; where it is 2, sigma is 2 and the term is 0. This gives the factors 0.5 rho
  // below. The constant part of the model is dropped because it does not move the minimiser.
  auto c = p.constraint_values;
  auto g = p.constraint_gradients;
  long n = g.rows();
  long nv = violated.extent(0);
  // With n = 2 and three constraints, one of them violated, there are 3 variables and 2 + 2 + 2 =
  // 6 program constraints, of which 4 carry a Hessian.
  long size = n + nv;
  long count = n + satisfied.extent(0) + 2 * nv;
  long quadratic = satisfied.extent(0) + 2 * nv;
  double rho = p.penalty;
  auto gradient = allocate_scoped_array<double, 1>(scope, {size});
  auto hessian = allocate_scoped_array<double, 2>(scope, {size, size});
  auto cv = allocate_scoped_array<double, 1>(scope, {count});
  auto cg = allocate_scoped_array<double, 2>(scope, {size, count});
  auto chiv = allocate_scoped_array<std::int64_t, 1>(scope, {count});
  auto ch = allocate_scoped_array<double, 3>(scope, {size, size, quadratic});
  auto cub = allocate_scoped_array<double, 1>(scope, {n});
  // The code below adds to these arrays or sets only some of their entries, so they must start at
  // zero.
  gradient = 0.0;
  hessian.flat() = 0.0;
  cg.flat() = 0.0;
  ch.flat() = 0.0;
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) hessian(i, j) = p.adjusted_hessian(i, j);
  for (long v = 0; v < nv; ++v) {
    long j = violated(v);
    for (long i = 0; i < n; ++i) gradient(i) -= 0.5 * rho * g(i, j);
    embed(hessian, p.constraint_hessians.slice(j), -0.5 * rho);
    gradient(n + v) = 0.5 * rho;
  }
  long d = 0;
  for (; d < n; ++d) {
    // One two-sided linear constraint per coordinate: 0 <= p_d + radius <= 2 radius, which is
    // |p_d| <= radius. The index -1 marks a constraint without a Hessian. The box comes first
    // because cub holds upper bounds for n constraints only.
    cv(d) = radius;
    cg(d, d) = 1.0;
    chiv(d) = -1;
    cub(d) = 2.0 * radius;
  }
  long h = 0;
  // Appends one quadratic constraint, with d counting all constraints and h only those with a
  // Hessian. The sign is applied to the gradient and the Hessian but not to the value, which the
  // caller must pass already signed.
  auto put = [&](double value, long j, double sign, long slack) {
    cv(d) = value;
    for (long i = 0; i < n; ++i) cg(i, d) = sign * g(i, j);
    if (slack >= 0) cg(slack, d) = 1.0;
    embed(ch.slice(h), p.constraint_hessians.slice(j), sign);
    chiv(d) = h++;
    ++d;
  };
  for (long s = 0; s < satisfied.extent(0); ++s) put(c(satisfied(s)), satisfied(s), 1.0, -1);
  for (long v = 0; v < nv; ++v) {
    long j = violated(v);
    // The pair states sigma - c(p) >= 0 and sigma + c(p) >= 0, together sigma >= |c(p)|.
    put(-c(j), j, -1.0, n + v);
    put(c(j), j, 1.0, n + v);
  }
  return {gradient, hessian.as<linb::symmetric_structure>(), cv, cg, chiv, ch, cub};
}

// Writes the step only when the program was solved; on failure it is left untouched. The slacks
// are dropped, as they serve only to express the violation.
bool compute_penalty_step(n_array_view<double, 1> step, step_problem_descriptor const& p,
                          prgqcq::solver_options const& options, double radius) {
  auto scope = make_scoped_allocator();
  long n = step.extent(0);
  long m = p.constraint_values.extent(0);
  auto violated = allocate_scoped_array<std::int64_t, 1>(scope, {m});
  auto satisfied = allocate_scoped_array<std::int64_t, 1>(scope, {m});
  long nv = 0;
  long ns = 0;
  for (long j = 0; j < m; ++j) {
    // A constraint value of exactly zero counts as satisfied, so its model must stay nonnegative
    // and it gets no slack.
    if (p.constraint_values(j) < 0.0) violated(nv++) = j;
    else satisfied(ns++) = j;
  }
  auto program = make_penalty_step_qcq_program(scope, p, violated.head(nv), satisfied.head(ns), radius);
  auto z = allocate_scoped_array<double, 1>(scope, {n + nv});
  for (long i = 0; i < n; ++i) z(i) = 0.0;
  // With p = 0 this start is feasible: for c_j = -3 the slack is 3, and the two constraints of the
  // pair have the values 3 + 3 = 6 and 3 - 3 = 0.
  for (long v = 0; v < nv; ++v) z(n + v) = std::fabs(p.constraint_values(violated(v)));
  if (!solve_qcqp(scope, options, program, z, 1.1 * radius).solved) return false;
  step.assign(z.head(n));
  return true;
}

// The tangential program over t: the objective model at p, |(p + t)_i| <=
// radius, and every constraint model at p no worse than max(c_p, 0).
prgqcq::qcq_program make_sqcqp_qcq_program(scoped_allocator& scope, step_problem_descriptor const& p,
                                           n_array_view<double const, 1> normal_step,
                                           n_array_view<double const, 1> gradient,
                                           n_array_view<double const, 1> values,
                                           n_array_view<double const, 2> gradients) {
  long n = gradients.rows();
  long m = gradients.columns();
  auto cv = allocate_scoped_array<double, 1>(scope, {n + m});
  auto cg = allocate_scoped_array<double, 2>(scope, {n, n + m});
  auto chiv = allocate_scoped_array<std::int64_t, 1>(scope, {n + m});
  auto cub = allocate_scoped_array<double, 1>(scope, {n});
  cg.flat() = 0.0;
  for (long i = 0; i < n; ++i) {
    // The box is shifted by the normal step. With radius 1 and a normal step of 0.3, 0 <= t_i +
    // 1.3 <= 2 lets t_i run from -1.3 to 0.7, so that the sum stays between -1 and 1.
    cv(i) = p.radius + normal_step(i);
    cg(i, i) = 1.0;
    chiv(i) = -1;
    cub(i) = 2.0 * p.radius;
  }
  for (long j = 0; j < m; ++j) {
    // The clamp makes t = 0 satisfy every constraint model. A value of -0.4 becomes 0, so t may
    // not push that model below -0.4; a value of 0.5 is kept, so that model may fall to 0 but no
    // further.
    cv(n + j) = std::max(values(j), 0.0);
    cg.column(n + j).assign(gradients.column(j));
    chiv(n + j) = j;
  }
  // Moving the origin to the normal step changes the values and gradients of a quadratic but not
  // its Hessian, so the current point's Hessians are passed as they are.
  return {gradient, p.hessian, cv, cg, chiv, p.constraint_hessians, cub};
}

bool compute_sqcqp_step(step_computation_result& result, step_problem_descriptor const& p,
                        prgqcq::solver_options const& options, n_array_view<double const, 1> normal_step,
                        n_array_view<double const, 1> gradient, n_array_view<double const, 1> values,
                        n_array_view<double const, 2> gradients, n_array_view<double, 1> t) {
  auto scope = make_scoped_allocator();
  long n = t.extent(0);
  auto program = make_sqcqp_qcq_program(scope, p, normal_step, gradient, values, gradients);
  auto& out = std::cout;
  out << "sqcqp: gradient = " << program.gradient << '\n';
  out << "sqcqp: hessian = " << program.hessian << '\n';
  out << "sqcqp: cV = " << program.cV << '\n';
  out << "sqcqp: cG = " << program.cG << '\n';
  out << "sqcqp: cHiv = " << program.cHiv << '\n';
  out << "sqcqp: cH = " << program.cH << '\n';
  out << "sqcqp: cubv = " << program.cub << '\n';
  t = 0.0;
  auto solution = solve_qcqp(scope, options, program, t, 1.1 * p.radius);
  if (!solution.solved) return false;
  // Removes the box bounds and renumbers the rest, keeping each multiplier beside its index. With
  // n = 3, active program constraints 1, 3 and 5 become constraints 0 and 2.
  long k = 0;
  for (long i = 0; i < solution.active.extent(0); ++i) {
    if (solution.active(i) < n) continue;
    result.active(k) = solution.active(i) - n;
    result.multipliers(k) = solution.multipliers(i);
    ++k;
  }
  result.active = {result.active.data(), k};
  result.multipliers = {result.multipliers.data(), k};
  return true;
}

// False when a subproblem could not be solved.
bool compute_step(step_computation_result& result, step_problem_descriptor const& p,
                  prgqcq::solver_options const& options) {
  auto scope = make_scoped_allocator();
  long n = p.gradient.extent(0);
  long m = p.constraint_values.extent(0);
  auto normal = allocate_scoped_array<double, 1>(scope, {n});
  normal = 0.0;
  // With no violation the tangential program reads the current point's arrays directly. Otherwise
  // these views are redirected to arrays of this scope, which live until the program has been
  // solved.
  n_array_view<double const, 1> gradient = p.gradient;
  n_array_view<double const, 1> values = p.constraint_values;
  n_array_view<double const, 2> gradients = p.constraint_gradients;
  result.normal_step_curvature = 0.0;
  result.linearized_violation = 0.0;
  if (p.violation != 0.0) {
    if (!compute_penalty_step(normal, p, options, p.penalty_step_radius_fraction * p.radius)) return false;
    result.normal_step_curvature = 0.5 * linp::compute_taylor_term2(p.adjusted_hessian, normal);
    auto gp = allocate_scoped_array<double, 1>(scope, {n});
    auto hp = linp::product(scope, 1.0, p.hessian, normal);
    // The gradient of the objective model after the normal step is g + H p, so the tangential
    // program continues the same model from there.
    for (long i = 0; i < n; ++i) gp(i) = hp(i) + p.gradient(i);
    auto cp = allocate_scoped_array<double, 1>(scope, {m});
    auto gcp = allocate_scoped_array<double, 2>(scope, {n, m});
    prgqcq::compute_updated_constraint_value_gradient(cp, gcp, p.constraint_values, p.constraint_gradients,
                                                      p.constraint_hessians, normal);
    // Measured after the normal step alone. The tangential program lets no constraint model get
    // worse than this, so the full step keeps the reduction that update_penalty relies on.
    result.linearized_violation = prgqcq::compute_constraint_violation_norm(cp);
    gradient = gp;
    values = cp;
    gradients = gcp;
  }
  auto t = allocate_scoped_array<double, 1>(scope, {n});
  if (!compute_sqcqp_step(result, p, options, normal, gradient, values, gradients, t)) return false;
  std::cout << "*********************** penalty_step_vector = " << normal << '\n';
  std::cout << "*********************** sqcqp_step_vector = " << t << '\n';
  for (long i = 0; i < n; ++i) result.step(i) = t(i) + normal(i);
  return true;
}

// Computes, models and evaluates one trial; false (not evaluated) for a
// zero step that would not change the active set, or an undefined point.
// A subproblem that the QCQP solver cannot solve within this radius counts
// as a trial of the radius's length that failed, so that the radius shrinks:
// a smaller box makes the constraint models' curvature matter less.
bool try_step(step_attempt_result& attempt, prgqcq::solver_options const& options, evaluation_callback evaluate,
              evaluation0_descriptor const& current, double radius, double fraction) {
  auto scope = make_scoped_allocator();
  long n = current.x.extent(0);
  step_problem_descriptor problem{current.gradient,
                                  current.hessian,
                                  current.adjusted_lagrangian_hessian,
                                  current.constraint_values,
                                  current.constraint_gradients,
                                  current.constraint_hessians,
                                  current.violation,
                                  radius,
                                  attempt.penalty,
                                  fraction};
  auto s = allocate_scoped_array<double, 1>(scope, {n});
  step_computation_result step{s, attempt.multipliers, attempt.active};
  if (!compute_step(step, problem, options)) {
    attempt.step_length = radius;
    return false;
  }
  attempt.multipliers = step.multipliers;
  attempt.active = step.active;
  attempt.step_length = (s.empty() ? 0.0 : lino::compute_norm_inf(s));
  // A zero step with a different active set goes on to evaluation, because find_acceptable_step
  // may still accept it for its active set.
  if (attempt.step_length == 0.0 && are_equal(step.active, current.active)) return false;
  attempt.model_change = lino::dot(current.gradient, s) + 0.5 * linp::compute_taylor_term2(current.hessian, s);
  // The penalty must be final before the caller computes the merit changes. It also has to cover
  // the multipliers of both the step and the current point, since a merit with this kind of
  // penalty has its minimum at the constrained one only when rho is large enough against them.
  update_penalty(attempt.penalty, current.violation, step.linearized_violation, attempt.model_change);
  prgqcq::raise_penalty_above_multipliers(attempt.penalty, step.multipliers);
  prgqcq::raise_penalty_above_multipliers(attempt.penalty, current.multipliers);
  prgqcq::compute_update_constraint_value_vector(attempt.predicted_constraint_values, current.constraint_values, s,
                                                 current.constraint_gradients, current.constraint_hessians);
  for (long i = 0; i < n; ++i) attempt.x(i) = current.x(i) + s(i);
  ctrob::subproblem_step_event event{s, attempt.step_length, attempt.model_change};
  return evaluate(attempt.value, attempt.constraint_values, attempt.constraint_values_copy, attempt.trial_state,
                  attempt.x, event);
}

} // namespace

// Requires the predicted merit reduction to be at least half of rho times the reduction in
// violation. With violation going from 3 to 1, rho = 1 and a model change of 5, the prediction is
// -5 + 2 = -3, below 1, so rho becomes 2 max(1, 2.5) = 5. The prediction is then -5 + 10 = 5,
// exactly half of 5 times 2.
void update_penalty(double& penalty, double violation, double linearized_violation, double model_change) {
  double d = linearized_violation - violation;
  if (-model_change - penalty * d < -0.5 * penalty * d) penalty = 2.0 * std::max(penalty, -model_change / d);
}

search_verdict step_searcher_director::on_evaluation_failure(double& radius, double step_length) const {
  if (step_length == 0.0) return search_verdict::give_up;
  // Half the step length puts the failed step outside the new box even if it was much shorter than
  // the radius: radius 1 gives 0.25 after a step of length 1, but 0.05 after one of length 0.1.
  radius = std::min(step_length / 2.0, radius / 4.0);
  return radius < options_->minimum_radius ? search_verdict::give_up : search_verdict::try_again;
}

search_verdict step_searcher_director::on_evaluation_success(double& radius, double step_length,
                                                             double ratio) const {
  if (step_length == 0.0) return search_verdict::give_up;
  if (ratio > 0.75) {
    // Grows only when the step used more than half of the radius: with radius 1, a step of 0.8
    // gives 1.6 and a step of 0.3 leaves 1.
    radius = std::max(radius, 2.0 * step_length);
    return search_verdict::accept;
  }
  // A NaN ratio shrinks like a poor one, so that the same trial is not repeated.
  if (ratio < 0.1 || std::isnan(ratio)) {
    radius = std::min(step_length / 2.0, radius / 4.0);
    if (radius < options_->minimum_radius) return search_verdict::give_up;
  }
  // Ratios above 0.01 and below 0.1 are accepted with the reduced radius, and those from 0.1 to
  // 0.75 with the radius unchanged. A retry always follows a reduction, as a ratio that fails this
  // test has passed through the branch above.
  return ratio > 0.01 ? search_verdict::accept : search_verdict::try_again;
}

// The arrays of current must not share storage with those of result, because each trial overwrites
// the latter and still reads the former. After false, the scalars of result are as they came in,
// while its arrays may hold data of the last trial.
bool step_searcher::find_acceptable_step(step_searcher_result& result, evaluation_callback evaluate,
                                         evaluation0_descriptor const& current) const {
  auto scope = make_scoped_allocator();
  long m = current.constraint_values.extent(0);
  step_searcher_director director(*options_);
  auto predicted = allocate_scoped_array<double, 1>(scope, {m});
  double start_penalty = result.penalty;
  double radius = result.radius;
  auto& out = std::cout;
  for (int trial = 0; trial < trial_limit; ++trial) {
    // Built anew from result, which gives every trial the full room for multipliers and active
    // indices, whatever count the previous trial left.
    step_attempt_result attempt{result.x,          result.multipliers, result.active,
                                predicted,         result.constraint_values, result.constraint_values_copy,
                                result.trial_state, start_penalty};
    if (!try_step(attempt, options_->solver, evaluate, current, radius, options_->penalty_step_radius_fraction)) {
      if (director.on_evaluation_failure(radius, attempt.step_length) == search_verdict::give_up) return false;
      continue;
    }
    double violation = prgqcq::compute_constraint_violation_norm(attempt.constraint_values);
    double predicted_violation = prgqcq::compute_constraint_violation_norm(predicted);
    double rho = attempt.penalty;
    // Both changes count a decrease of f + rho v as positive. With rho = 2, a model change of -2
    // and a predicted violation falling from 3 to 1, pred is 2 + 4 = 6. If the value really falls
    // by 1 and the violation to 1.5, ared is 1 + 3 = 4 and the ratio 0.67 accepts the step.
    double pred = -attempt.model_change - rho * (predicted_violation - current.violation);
    double ared = -(attempt.value - current.value) - rho * (violation - current.violation);
    double ratio = ared / pred;
    // A trial whose violation grows beyond the current one and beyond what
    // the constraint models predicted, by more than the acceptable
    // constraint tolerance relative to the constraints' scale (their largest
    // magnitude at the current point, at least 1), shows those models wrong
    // at this radius: it counts as a poor step whatever the merit says.
    // With a penalty below the objective's scale the merit would accept it,
    // and the search would leave the feasible set on a model's word, where
    // it may find no way back.
    double scale = 1.0;
    for (double c : current.constraint_values) scale = std::max(scale, std::fabs(c));
    double tolerance = options_->solver.termination.acceptable_constraint_tolerance * scale;
    // For example, a largest constraint magnitude of 250 and a tolerance option of 0.001 allow an
    // excess of 0.25.
    if (violation > std::max(current.violation, predicted_violation) + tolerance) {
      ratio = -std::numeric_limits<double>::infinity();
    }
    out << "step_searcher: objective_delta = " << attempt.model_change << " / " << (attempt.value - current.value)
        << '\n';
    out << "step_searcher: cv_delta = " << (predicted_violation - current.violation) << " / "
        << (violation - current.violation) << '\n';
    search_verdict verdict = director.on_evaluation_success(radius, attempt.step_length, ratio);
    out << "# accuracy_ratio = " << ratio << '\n';
    out << "# acv = " << attempt.active << '\n';
    if (verdict == search_verdict::try_again) continue;
    if (verdict == search_verdict::give_up) {
      // A trial on which the director gave up is still taken if its active set differs and is no
      // smaller, so that the next iteration can work with the new set. Going from one active
      // constraint to another qualifies; losing one does not.
      bool grows = attempt.active.extent(0) >= current.active.extent(0) && !are_equal(attempt.active, current.active);
      if (!grows) return false;
      out << "evalution0: active_constraint_vector = " << current.active << '\n';
      out << "accepting: " << attempt.active << '\n';
    }
    result.step_length = attempt.step_length;
    result.value = attempt.value;
    result.violation = violation;
    result.active = attempt.active;
    result.multipliers = attempt.multipliers;
    result.radius = radius;
    result.penalty = rho;
    return true;
  }
  return false;
}

} // namespace telka::ctrsp
