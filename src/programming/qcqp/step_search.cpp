/*
 * Finds a step that lowers the merit function, the objective plus the penalty times the constraint
 * violation, inside a box trust region. A step joins a normal part, which reduces the linearized
 * violation, and a tangential part, which lowers the model without giving that reduction up; each
 * comes from a quadratic program. The trial point is then evaluated, and its actual gain over the
 * predicted one decides whether to correct the step, accept it or shrink the radius.
 * find_acceptable_step drives the loop, and try_step runs one trial of it.
 */
#include "programming/qcqp/step_search.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "linear_algebra/product/product.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/scoped_array.hpp"
#include "programming/qcqp/constraint_evaluation.hpp"
#include "programming/quadratic/solver.hpp"

namespace telka::prgqcq {

namespace {

constexpr double epsilon = std::numeric_limits<double>::epsilon();
constexpr double correction_threshold = 0.75;
// A rejected trial that leaves the radius below this ends the search. From radius 1 with
// full-length steps, eight quarterings leave 1.5e-5 and the ninth 3.8e-6.
constexpr double minimum_radius = 1e-5;
// Each rejection shrinks the radius at least fourfold from at most the
// largest double, so a search ends long before this many trials.
constexpr int trial_limit = 2000;

using symmetric_view = n_array_view<double const, 2, linb::symmetric_structure>;

double largest_magnitude(n_array_view<double const, 1> v) { return v.empty() ? 0.0 : lino::compute_norm_inf(v); }

// y = c + G^T s, the constraints linearized along s.
void linearize(n_array_view<double, 1> y, n_array_view<double const, 1> c, n_array_view<double const, 2> gradients,
               n_array_view<double const, 1> s) {
  for (long j = 0; j < c.extent(0); ++j) y(j) = c(j) + lino::dot(gradients.column(j), s);
}

// The elastic program over z = (p, sigma_j for the violated j, tau_j for the
// violated two-sided j), from p = 0 with the slacks at |c_j| and |c_j - u_j|.
prgq::quadratic_program make_penalty_step_quadratic_program(scoped_allocator& scope, n_array_view<double, 1> z0,
                                                            step_problem_descriptor const& p, double radius) {
  auto c = p.constraint_values;
  auto g = p.constraint_gradients;
  auto u = p.upper_bounds;
  long n = g.rows();
  long mu = u.extent(0);
  long nv = p.violated.extent(0);
  long nv2 = p.violated_two_sided;
  long size = n + nv + nv2;
  long satisfied_two_sided = 0;
  while (satisfied_two_sided < p.satisfied.extent(0) && p.satisfied(satisfied_two_sided) < mu) ++satisfied_two_sided;
  long satisfied_one_sided = p.satisfied.extent(0) - satisfied_two_sided;
  // Rows with two bounds come first, then those with only an upper one. With n = 2, mu = 3,
  // violated 0, 2, 3 and satisfied 1: nv = 3, nv2 = 2, size = 7, m1 = 2 + 1 = 3 and m = 3 + 0 + 6
  // + 4 = 13.
  long m1 = n + satisfied_two_sided;
  long m = m1 + satisfied_one_sided + 2 * nv + 2 * nv2;
  double rho = p.penalty;

  auto linear = allocate_scoped_array<double, 1>(scope, {size});
  auto h = allocate_scoped_array<double, 2>(scope, {size, size}).as<linb::symmetric_structure>();
  auto a = allocate_scoped_array<double, 2>(scope, {size, m});
  auto bounds = allocate_scoped_array<double, 2>(scope, {2, m1});
  auto upper = allocate_scoped_array<double, 1>(scope, {m - m1});
  linear = 0.0;
  h.flat() = 0.0;
  a.flat() = 0.0;
  // Only p has curvature; the slack block stays 0. The objective's gradient has no part in this
  // program, which weighs the violation against the size of p as the adjusted Hessian measures it.
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) h(i, j) = p.adjusted_hessian(i, j);
  for (long v = 0; v < nv; ++v) {
    long j = p.violated(v);
    // The violation of c >= 0 is max(-c, 0) = 0.5 (|c| - c). The slack stands for |c| and this
    // term for -c. For a two-sided constraint the violation is 0.5 (|c| + |c - u| - u), where the
    // linear parts cancel, so it adds nothing here.
    if (j >= mu)
      for (long i = 0; i < n; ++i) linear(i) -= 0.5 * rho * g(i, j);
  }
  for (long i = n; i < size; ++i) linear(i) = 0.5 * rho;

  long d = 0;
  auto put_gradient = [&](long column, long j, double sign) {
    for (long i = 0; i < n; ++i) a(i, column) = sign * g(i, j);
  };
  for (; d < n; ++d) {
    a(d, d) = 1.0;
    bounds(0, d) = -radius;
    bounds(1, d) = radius;
  }
  // The rows hold -g_j, so c - u <= -g_j.p <= c says 0 <= c + g_j.p <= u: a satisfied constraint
  // stays satisfied to first order.
  for (long s = 0; s < satisfied_two_sided; ++s, ++d) {
    long j = p.satisfied(s);
    put_gradient(d, j, -1.0);
    bounds(0, d) = c(j) - u(j);
    bounds(1, d) = c(j);
  }
  for (long s = satisfied_two_sided; s < p.satisfied.extent(0); ++s, ++d) {
    long j = p.satisfied(s);
    put_gradient(d, j, -1.0);
    upper(d - m1) = c(j);
  }
  // Together with the next loop this asks for c + g_j.p <= sigma and -(c + g_j.p) <= sigma, which
  // makes sigma at least |c + g_j.p|.
  for (long v = 0; v < nv; ++v, ++d) {
    long j = p.violated(v);
    put_gradient(d, j, 1.0);
    a(n + v, d) = -1.0;
    upper(d - m1) = -c(j);
  }
  for (long v = 0; v < nv; ++v, ++d) {
    long j = p.violated(v);
    put_gradient(d, j, -1.0);
    a(n + v, d) = -1.0;
    upper(d - m1) = c(j);
  }
  // The violated two-sided constraints are the first nv2 violated ones.
  for (long t = 0; t < nv2; ++t) {
    // The same pair of rows for tau >= |c + g_j.p - u|; these constraints have a sigma as well.
    long j = p.violated(t);
    put_gradient(d, j, 1.0);
    a(n + nv + t, d) = -1.0;
    upper(d - m1) = u(j) - c(j);
    ++d;
    put_gradient(d, j, -1.0);
    a(n + nv + t, d) = -1.0;
    upper(d - m1) = c(j) - u(j);
    ++d;
  }

  for (long i = 0; i < n; ++i) z0(i) = 0.0;
  // p = 0 with these slacks meets every row, so the quadratic solver starts from a feasible point.
  for (long v = 0; v < nv; ++v) z0(n + v) = std::fabs(c(p.violated(v)));
  for (long t = 0; t < nv2; ++t) z0(n + nv + t) = std::fabs(c(p.violated(t)) - u(p.violated(t)));
  return {linear, h, a, bounds, upper};
}

void compute_penalty_step(n_array_view<double, 1> step, step_problem_descriptor const& p, double radius) {
  auto scope = make_scoped_allocator();
  long n = step.extent(0);
  long size = n + p.violated.extent(0) + p.violated_two_sided;
  prgq::solver_result qp;
  qp.x = allocate_scoped_array<double, 1>(scope, {size});
  auto program = make_penalty_step_quadratic_program(scope, qp.x, p, radius);
  prgq::setup_solver_result(qp, scope, size);
  prgq::solver_options options;
  prgq::solver(options).solve(qp, program);
  step.assign(qp.x.head(n));
}

// The tangential program over t from t = 0: the model along the Lagrangian
// Hessian, |(p + t)_i| <= radius, and no linearized constraint further
// outside its bounds than it is after p.
prgq::quadratic_program make_sqp_step_quadratic_program(scoped_allocator& scope, step_problem_descriptor const& p,
                                                        n_array_view<double const, 1> normal_step,
                                                        n_array_view<double const, 1> linearized_values,
                                                        n_array_view<double const, 1> gradient) {
  auto g = p.constraint_gradients;
  auto u = p.upper_bounds;
  long n = g.rows();
  long m = g.columns();
  long mu = u.extent(0);
  auto a = allocate_scoped_array<double, 2>(scope, {n, n + m});
  auto bounds = allocate_scoped_array<double, 2>(scope, {2, n + mu});
  auto upper = allocate_scoped_array<double, 1>(scope, {m - mu});
  a.flat() = 0.0;
  for (long i = 0; i < n; ++i) {
    a(i, i) = 1.0;
    // The box is on p + t, not on t: with radius 1 and p_i = 0.6, t_i runs from -1.6 to 0.4.
    bounds(0, i) = -p.radius - normal_step(i);
    bounds(1, i) = p.radius - normal_step(i);
  }
  for (long j = 0; j < m; ++j) {
    for (long i = 0; i < n; ++i) a(i, n + j) = -g(i, j);
    double cp = linearized_values(j);
    if (j < mu) {
      // Clamping at 0 keeps t = 0 feasible. With u = 1, cp = 0.5 lets -g_j.t run from -0.5 to 0.5,
      // while cp = 1.3 lets it run from 0 to 1.3, so the excess over u cannot grow.
      bounds(0, n + j) = std::min(cp - u(j), 0.0);
      bounds(1, n + j) = std::max(cp, 0.0);
    } else {
      upper(j - mu) = std::max(cp, 0.0);
    }
  }
  return {gradient, p.lagrangian_hessian, a, bounds, upper};
}

void compute_sqp_step(step_computation_result& result, step_problem_descriptor const& p,
                      n_array_view<double const, 1> normal_step, n_array_view<double const, 1> linearized_values,
                      n_array_view<double const, 1> gradient) {
  auto scope = make_scoped_allocator();
  long n = normal_step.extent(0);
  auto program = make_sqp_step_quadratic_program(scope, p, normal_step, linearized_values, gradient);
  prgq::solver_result qp;
  prgq::setup_solver_result(qp, scope, n);
  qp.x = 0.0;
  prgq::solver_options options;
  prgq::solver(options).solve(qp, program);
  long k = 0;
  for (long i = 0; i < qp.active_constraint_vector.extent(0); ++i) {
    long d = qp.active_constraint_vector(i);
    // Rows below n are the trust-region box. They are no constraints of the program and are left
    // out, so k can be smaller than the solver's count.
    if (d < n) continue;
    result.active(k) = d - n;
    // The row held -g_j, so the sign is turned to make the multiplier belong to g_j itself.
    result.multipliers(k) = -qp.lagrange_multiplier_vector(i);
    ++k;
  }
  result.active = n_array_view<std::int64_t, 1>(result.active.data(), k);
  result.multipliers = n_array_view<double, 1>(result.multipliers.data(), k);
  for (long i = 0; i < n; ++i) result.step(i) = normal_step(i) + qp.x(i);
}

// A trial point and its merit data.
struct trial_point {
  step_searcher_result point;
  step_computation_result step;
};

// The point's own active and multiplier views stay unset, since copy_trial takes both from the
// step.
trial_point allocate_trial(scoped_allocator& scope, long n, long m) {
  long capacity = std::min(n, m);
  trial_point t;
  t.point.x = allocate_scoped_array<double, 1>(scope, {n});
  t.point.model_gradient = allocate_scoped_array<double, 1>(scope, {n});
  t.point.constraint_values = allocate_scoped_array<double, 1>(scope, {m});
  t.point.constraint_gradients = allocate_scoped_array<double, 2>(scope, {n, m});
  t.step.step = allocate_scoped_array<double, 1>(scope, {n});
  t.step.multipliers = allocate_scoped_array<double, 1>(scope, {capacity});
  t.step.active = allocate_scoped_array<std::int64_t, 1>(scope, {capacity});
  return t;
}

// x + s with its value, model gradient, constraints and violation.
void evaluate_trial(trial_point& t, step_search_problem const& problem) {
  auto const& program = *problem.program;
  long n = problem.x.extent(0);
  for (long i = 0; i < n; ++i) t.point.x(i) = problem.x(i) + t.step.step(i);
  auto scope = make_scoped_allocator();
  // Everything is computed anew from the program at x + s, not from the step's models, so rounding
  // does not build up from one iteration to the next.
  auto hx = linp::product(scope, 1.0, program.hessian, t.point.x);
  for (long i = 0; i < n; ++i) t.point.model_gradient(i) = hx(i) + program.gradient(i);
  t.point.value = lino::dot(program.gradient, t.point.x) + 0.5 * lino::dot(t.point.x, hx);
  compute_updated_constraint_value_gradient(t.point.constraint_values, t.point.constraint_gradients, program.cV,
                                            program.cG, program.cHiv, program.cH, t.point.x);
  t.point.violation = compute_constraint_violation_norm(t.point.constraint_values, program.cub);
  t.point.step_length = largest_magnitude(t.step.step);
}

double merit_ratio(trial_point const& t, step_search_problem const& problem, double predicted, double penalty) {
  double actual = -(t.point.value - problem.value) - penalty * (t.point.violation - problem.violation);
  // A zero step could divide 0 by 0. Returning 1 makes the search accept the point as it stands.
  if (t.point.step_length == 0.0) return 1.0;
  if (t.point.step_length > DBL_MAX) return 0.0;
  return actual / predicted;
}

void copy_trial(step_searcher_result& result, trial_point const& t) {
  result.x.assign(t.point.x);
  result.value = t.point.value;
  result.model_gradient.assign(t.point.model_gradient);
  result.constraint_values.assign(t.point.constraint_values);
  result.constraint_gradients.assign(t.point.constraint_gradients);
  result.violation = t.point.violation;
  long k = t.step.active.extent(0);
  result.active = n_array_view<std::int64_t, 1>(result.active.data(), k);
  result.multipliers = n_array_view<double, 1>(result.multipliers.data(), k);
  result.active.assign(t.step.active);
  result.multipliers.assign(t.step.multipliers);
  result.step_length = t.point.step_length;
  result.ratio = t.point.ratio;
}

step_problem_descriptor describe_step(step_search_problem const& problem, n_array_view<double const, 1> values,
                                      n_array_view<std::int64_t const, 1> order, long violated_count,
                                      long violated_two_sided, double violation, double radius, double fraction,
                                      double penalty) {
  // The satisfied and violated groups are views into order, so the descriptor is good only until
  // order is filled again.
  long m = values.extent(0);
  return {problem.model_gradient,
          problem.program->hessian,
          problem.adjusted_hessian,
          problem.lagrangian_hessian,
          values,
          problem.constraint_gradients,
          problem.program->cub,
          violation,
          order.segment(violated_count, m - violated_count),
          order.head(violated_count),
          violated_two_sided,
          radius,
          fraction,
          penalty};
}

// Must use the same test as compute_violating_satisfying_constraints, since the count splits the
// order that function fills. A NaN value counts as satisfied in both.
long count_violated(n_array_view<double const, 1> values, n_array_view<double const, 1> upper_bounds) {
  long count = 0;
  for (long j = 0; j < values.extent(0); ++j)
    if (values(j) < 0.0 || (j < upper_bounds.extent(0) && values(j) > upper_bounds(j))) ++count;
  return count;
}

// Tries one step with the given radius and the penalty the search began
// with; returns the ratio, the trial (possibly second-order corrected) in
// best, and the larger of the step lengths tried.
double try_step(trial_point& best, trial_point& corrected, step_search_problem const& problem, double radius,
                double& penalty, double fraction, double& tried_length) {
  auto scope = make_scoped_allocator();
  auto const& program = *problem.program;
  long m = problem.constraint_values.extent(0);
  auto order = allocate_scoped_array<std::int64_t, 1>(scope, {m});
  long two_sided = compute_violating_satisfying_constraints(order, problem.constraint_values, program.cub);
  long violated = count_violated(problem.constraint_values, program.cub);
  auto p = describe_step(problem, problem.constraint_values, order, violated, two_sided, problem.violation, radius,
                         fraction, penalty);
  compute_step(best.step, p);
  double model_change = lino::dot(problem.model_gradient, best.step.step) +
                        0.5 * linp::compute_taylor_term2(problem.lagrangian_hessian, best.step.step);
  // The penalty has to settle before the prediction below, since merit_ratio weighs the actual
  // reduction with the same value.
  update_penalty(penalty, problem.violation, best.step.normal_step_curvature, best.step.linearized_violation,
                 model_change);
  raise_penalty_above_multipliers(penalty, best.step.multipliers);
  double predicted = -model_change - penalty * (best.step.linearized_violation - problem.violation);
  evaluate_trial(best, problem);
  best.point.ratio = merit_ratio(best, problem, predicted, penalty);
  tried_length = best.point.step_length;
  // A NaN ratio also leaves here, without a correction.
  if (!(best.point.ratio < correction_threshold)) return best.point.ratio;

  // Second-order correction: the constraint values as the trial point shows
  // them, less their first-order change along the step.
  auto values = allocate_scoped_array<double, 1>(scope, {m});
  // A constraint with c = 1 and g.s = -1 was predicted to reach 0. If it shows 0.3 at the trial
  // point, it enters as 0.3 + 1 = 1.3, so the repeated step allows for the curvature.
  for (long j = 0; j < m; ++j)
    values(j) = best.point.constraint_values(j) - lino::dot(problem.constraint_gradients.column(j), best.step.step);
  two_sided = compute_violating_satisfying_constraints(order, values, program.cub);
  violated = count_violated(values, program.cub);
  auto q = describe_step(problem, values, order, violated, two_sided,
                         compute_constraint_violation_norm(values, program.cub), radius, fraction, penalty);
  compute_step(corrected.step, q);
  evaluate_trial(corrected, problem);
  // Divided by the reduction predicted for the first step, so that the two ratios can be compared.
  corrected.point.ratio = merit_ratio(corrected, problem, predicted, penalty);
  tried_length = std::max(tried_length, corrected.point.step_length);
  // Ties go to the corrected step, and a NaN ratio of it leaves the first in place. The buffers
  // change places with the views, and the next trial overwrites both.
  if (best.point.ratio <= corrected.point.ratio) std::swap(best, corrected);
  return best.point.ratio;
}

} // namespace

// Both groups keep index order, so two-sided constraints lead in each, as the elastic program
// needs. Values (-1, 0.5, 3, -2) with bounds (1, 1, 2) give the order 0, 2, 3, 1 and return 2.
long compute_violating_satisfying_constraints(n_array_view<std::int64_t, 1> order,
                                              n_array_view<double const, 1> values,
                                              n_array_view<double const, 1> upper_bounds) {
  long m = values.extent(0);
  long mu = upper_bounds.extent(0);
  long count = 0;
  long two_sided = 0;
  for (long j = 0; j < m; ++j) {
    bool below = values(j) < 0.0;
    bool above = j < mu && values(j) > upper_bounds(j);
    if (below || above) {
      order(count++) = j;
      if (j < mu) ++two_sided;
    }
  }
  for (long j = 0; j < m; ++j) {
    bool below = values(j) < 0.0;
    bool above = j < mu && values(j) > upper_bounds(j);
    if (!below && !above) order(count++) = j;
  }
  return two_sided;
}

void update_penalty(double& penalty, double violation, double normal_step_curvature, double linearized_violation,
                    double model_change) {
  // e is the predicted change of the penalty term, below 0 when the linearized violation falls,
  // and b is half the merit reduction credited to the normal step alone.
  double e = (linearized_violation - violation) * penalty;
  double b = 0.5 * (-normal_step_curvature - e);
  // Without a reduction of the linearized violation no penalty can make the
  // step a descent step for the merit function: rho stays.
  if (!(violation - linearized_violation > 0.0)) return;
  // Raises the penalty when the whole step predicts less than b. With penalty 1, violation 2
  // falling to 1, no curvature and a model change of 3, e = -1, b = 0.5 and the prediction is -2,
  // so the penalty becomes max(2, 3.5) = 3.5, at which the prediction is 0.5.
  if (-model_change - e < b) penalty = std::max(2.0 * penalty, (model_change + b) / (violation - linearized_violation));
}

void raise_penalty_above_multipliers(double& penalty, n_array_view<double const, 1> multipliers) {
  double largest = 0.0;
  for (double mu : multipliers) largest = std::max(largest, std::fabs(mu));
  // With penalty 1 and a largest multiplier of 3 it becomes 6. An l1 penalty has to exceed the
  // largest multiplier for a solution to be a minimum of the merit function.
  if (penalty < largest) penalty = 2.0 * largest;
}

void compute_step(step_computation_result& result, step_problem_descriptor const& problem) {
  auto scope = make_scoped_allocator();
  long n = problem.model_gradient.extent(0);
  long m = problem.constraint_values.extent(0);
  auto p = allocate_scoped_array<double, 1>(scope, {n});
  p = 0.0;
  double vp = problem.violation;
  double w = 0.0;
  // Below this violation the point counts as feasible, and the step is tangential only.
  if (!(problem.violation < epsilon)) {
    compute_penalty_step(p, problem, problem.penalty_step_radius_fraction * problem.radius);
    auto y = allocate_scoped_array<double, 1>(scope, {m});
    linearize(y, problem.constraint_values, problem.constraint_gradients, p);
    vp = compute_constraint_violation_norm(y, problem.upper_bounds);
    w = 0.5 * linp::compute_taylor_term2(problem.adjusted_hessian, p);
    // A normal step with no real gain is dropped, and vp and w go back with it because
    // update_penalty reads them as its effect.
    if (problem.violation - vp < epsilon) {
      p = 0.0;
      vp = problem.violation;
      w = 0.0;
    }
  }
  auto cp = allocate_scoped_array<double, 1>(scope, {m});
  auto gp = allocate_scoped_array<double, 1>(scope, {n});
  linearize(cp, problem.constraint_values, problem.constraint_gradients, p);
  auto hp = linp::product(scope, 1.0, problem.hessian, p);
  for (long i = 0; i < n; ++i) gp(i) = hp(i) + problem.model_gradient(i);
  // compute_sqp_step cut these views to the count of an earlier trial; they need their full room
  // back before it writes again.
  result.active = n_array_view<std::int64_t, 1>(result.active.data(), std::min(n, m));
  result.multipliers = n_array_view<double, 1>(result.multipliers.data(), std::min(n, m));
  compute_sqp_step(result, problem, p, cp, gp);
  result.linearized_violation = vp;
  result.normal_step_curvature = w;
}

bool step_searcher::find_acceptable_step(step_searcher_result& result, step_search_problem const& problem) const {
  auto scope = make_scoped_allocator();
  long n = problem.x.extent(0);
  long m = problem.constraint_values.extent(0);
  trial_point best = allocate_trial(scope, n, m);
  trial_point corrected = allocate_trial(scope, n, m);
  double radius = result.radius;
  double start_penalty = result.penalty;
  for (int trial = 0; trial < trial_limit; ++trial) {
    // Each trial starts from the penalty the search began with, so a rejected trial's increase is
    // not kept.
    double penalty = start_penalty;
    double tried_length = 0.0;
    double r = try_step(best, corrected, problem, radius, penalty, options_->penalty_step_radius_fraction,
                        tried_length);
    bool accept = false;
    if (r > 0.75 && best.point.step_length > 0.0) {
      radius = std::max(2.0 * best.point.step_length, radius);
      accept = true;
    } else {
      // A NaN ratio (no reduction predicted nor achieved by a nonzero step)
      // shrinks like a poor one, so the same trial is not repeated.
      if (r < 0.25 || std::isnan(r)) radius = std::min(radius, tried_length) * 0.25;
      // A ratio above 0.01 is enough to move. From there down to 0 the step is taken only if it
      // changes the active set, which gives the next iteration a different problem.
      if (r > 0.01) accept = true;
      else if (r >= 0.0 && !are_equal(best.step.active, problem.active)) accept = true;
    }
    if (accept) {
      copy_trial(result, best);
      result.radius = radius;
      result.penalty = penalty;
      return true;
    }
    // Every trial that gets here has shrunk the radius, as ratios from 0.25 up are accepted above.
    // On failure result is left untouched.
    if (radius < minimum_radius) return false;
  }
  return false;
}

} // namespace telka::prgqcq
