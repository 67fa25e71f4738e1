#include "programming/quadratic/step_computation.hpp"

#include <cmath>
#include <limits>

#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/solve.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::prgq {

namespace {

constexpr double epsilon = std::numeric_limits<double>::epsilon();
constexpr double infinity = std::numeric_limits<double>::infinity();
// Directional slopes and curvatures within this many units of rounding of
// the problem's scale count as zero.
constexpr double flatness_factor = 1000.0 * epsilon;
// 2^26: normals whose lengths differ by more enter the multiplier solve at
// unit length.
constexpr double unit_length_ratio = 67108864.0;
// 2^-26: half the digits of a double.
constexpr double half_digits = 1.0 / 67108864.0;

// Whether a candidate step is the minimizer of the quadratic on the current
// face, and so optimal when no inactive bound blocks it.
enum class candidate_kind { descent, face_minimizer };

using candidate_callback = basf::function_ref<bool(n_array_view<double const, 1>, double, candidate_kind)>;

// What the candidate families share within one step computation.
struct step_context {
  step_problem_descriptor const& problem;
  step_computation_result& best;
  n_array_view<double const, 1> inactive_values;
  candidate_step_evaluation_result trial;
  bool blocked_accepted = false;
  // A candidate blocked at length 0 gave way to a step along the projected
  // normal of its blocking bound, away from it, that became the best one.
  bool bound_left = false;
  zero_step_test zero_step = zero_step_test::exact;
  candidate_measure measure = candidate_measure::value;
  // How far a blocked candidate's value may exceed the best one and still
  // count as changing nothing: 0, or the rounding of the value.
  double zero_step_tolerance = 0.0;
  // Scales of the slope g.s per unit |s| and of the curvature s^T H s per |s|^2.
  double slope_scale = 0.0;
  double curvature_scale = 0.0;
  // The units of rounding of |s|^T |H| |s| within which a positive
  // curvature counts as none.
  double curvature_units = 0.0;
  // The inactive positions of twins of active bounds, which the line
  // searches pass over, and their number.
  n_array_view<signed char, 1> twins = {};
  long twin_count = 0;
};

long dimension(step_problem_descriptor const& p) { return p.x.extent(0); }

// s = Z w, or w itself when no constraint is active.
void lift(step_problem_descriptor const& p, n_array_view<double, 1> s, n_array_view<double const, 1> w) {
  if (p.active.extent(0) == 0) {
    s.assign(w);
    return;
  }
  linp::inplace_product(s, 1.0, p.lift, w, 0.0);
}

void slope_curvature(step_problem_descriptor const& p, n_array_view<double const, 1> s, double& t1, double& t2) {
  linp::compute_taylor_terms12(t1, t2, p.gradient, p.program->hessian, s);
}

double scaled_norm2_squared(n_array_view<double const, 1> s) { return lino::compute_norm2_squared(s); }

// A direction along which the model neither rises nor falls to first and
// second order: moving along it cannot lower the value, however far.
bool is_flat(step_context const& c, n_array_view<double const, 1> s, double t1, double t2) {
  double s2 = scaled_norm2_squared(s);
  return std::fabs(t2) <= c.curvature_scale * s2 && std::fabs(t1) <= c.slope_scale * std::sqrt(s2);
}

// Positive curvature beyond the rounding of s^T H s itself: a multiple of
// the sum of its terms' magnitudes, |s|^T |H| |s|. Measured against the
// Hessian's largest entry instead, the curvature of a direction in a
// subspace of small curvature (H = diag(1, 1e-14) along the second axis)
// would count as none and its Newton step as unbounded.
bool is_curved(step_context const& c, n_array_view<double const, 1> s, double t2) {
  if (!(t2 > 0.0)) return false;
  double terms = compute_magnitude_curvature(c.problem.program->hessian, c.problem.curvature_support, s,
                                             is_finite_vector(s));
  return t2 > c.curvature_units * terms;
}

// What candidates are compared by.
double measure_of(step_context const& c, double value, double change) {
  return c.measure == candidate_measure::value ? value : change;
}
double measure_of(step_context const& c, candidate_step_evaluation_result const& r) {
  return measure_of(c, r.value, r.change);
}
double measure_of(step_context const& c, step_computation_result const& r) {
  return measure_of(c, r.value, r.change);
}

void fill_step_computation_result(step_computation_result& best, candidate_step_evaluation_result const& trial,
                                  candidate_kind kind) {
  best.x.assign(trial.x);
  best.value = trial.value;
  best.change = trial.change;
  best.gradient.assign(trial.gradient);
  best.blocking_sign = trial.blocking_sign;
  best.blocking_position = trial.blocking_position;
  best.optimal = trial.blocking_position < 0 && kind == candidate_kind::face_minimizer;
}

// Whether a_d.x lies within its bounds up to n units of rounding of them.
bool within_bounds(quadratic_program const& program, long d, n_array_view<double const, 1> x) {
  long n = x.extent(0);
  long m1 = program.bound_matrix.columns();
  double v = 0.0;
  for (long r = 0; r < n; ++r) v += program.constraint_matrix(r, d) * x(r);
  auto tolerance = [&](double b) { return static_cast<double>(n) * epsilon * std::max(1.0, std::fabs(b)); };
  if (d >= m1) return v <= program.upper_bound_vector(d - m1) + tolerance(program.upper_bound_vector(d - m1));
  double l = program.bound_matrix(0, d), b = program.bound_matrix(1, d);
  return v >= l - tolerance(l) && v <= b + tolerance(b);
}

candidate_step_descriptor candidate_of(step_context const& c, n_array_view<double const, 1> s, double maximum_step) {
  return {.x = c.problem.x,
          .gradient = c.problem.gradient,
          .program = c.problem.program,
          .inactive = c.problem.inactive,
          .inactive_values = c.inactive_values,
          .maximum_step = maximum_step,
          .direction = s,
          .skipped = c.twins,
          .support = c.problem.support};
}

// Whether a candidate point leaves every twin that the line search passed
// over within its bounds, up to n units of rounding of them.
bool keeps_twins_within_bounds(step_context const& c, n_array_view<double const, 1> x) {
  for (long i = 0; c.twin_count > 0 && i < c.twins.extent(0); ++i)
    if (c.twins(i) != 0 && !within_bounds(*c.problem.program, c.problem.inactive(i), x)) return false;
  return true;
}

// Whether constraint d, blocking at length 0 with the given sign, has a
// multiplier of the right sign together with the active constraints.
bool is_zero_step_viable(step_context const& c, long d, signed char sign) {
  auto scope = make_scoped_allocator();
  long k = c.problem.active.extent(0);
  auto selected = allocate_scoped_array<long, 1>(scope, {k + 1});
  for (long i = 0; i < k; ++i) selected(i) = c.problem.active(i);
  selected(k) = d;
  auto multipliers = allocate_scoped_array<double, 1>(scope, {k + 1});
  estimate_lagrange_multipliers(multipliers, selected, c.problem.program->constraint_matrix, c.trial.gradient);
  return sign < 0 ? multipliers(k) < 0.0 : multipliers(k) > 0.0;
}

void consider_candidate_step(step_context& c, n_array_view<double const, 1> s, double maximum_step,
                             candidate_kind kind);

// A blocked step that leaves the value as it is: either the blocking bound
// may become active where x is, or the bound's projected normal, pointing
// away from it, is tried instead.
// The blocking bound of the trial becomes active without moving.
void accept_zero_step(step_context& c) {
  auto const& p = c.problem;
  if (c.zero_step == zero_step_test::exact) {
    fill_step_computation_result(c.best, c.trial, candidate_kind::descent);
  } else {
    // The bound is at zero slack up to rounding: it becomes active where x is.
    c.best.x.assign(p.x);
    c.best.value = p.value;
    c.best.change = 0.0;
    c.best.gradient.assign(p.gradient);
    c.best.blocking_sign = c.trial.blocking_sign;
    c.best.blocking_position = c.trial.blocking_position;
    c.best.optimal = false;
  }
  c.blocked_accepted = true;
}

void consider_zero_step(step_context& c, n_array_view<double const, 1> s, double maximum_step, candidate_kind kind) {
  auto const& p = c.problem;
  long n = dimension(p);
  long d = p.inactive(c.trial.blocking_position);
  signed char sign = c.trial.blocking_sign;
  if (is_zero_step_viable(c, d, sign)) {
    accept_zero_step(c);
    return;
  }
  auto scope = make_scoped_allocator();
  auto h = allocate_scoped_array<double, 1>(scope, {n});
  auto normal = p.program->constraint_matrix.column(d);
  if (p.active.extent(0) == 0) {
    for (long i = 0; i < n; ++i) h(i) = sign * normal(i);
  } else {
    long c_columns = p.lift.columns();
    auto w = allocate_scoped_array<double, 1>(scope, {c_columns});
    linp::inplace_product(w, 1.0, linb::transpose(p.lift), normal, 0.0);
    linp::inplace_product(h, static_cast<double>(sign), p.lift, w, 0.0);
  }
  // The bound's normal lies in the span of the active normals up to
  // rounding: a twin of an active bound (an equality written as two
  // inequalities), which cannot bind along the face and blocked s only
  // through the rounding of s itself (a slope of 4.2e-14 beside terms of
  // 0.22). The line searches of this step pass over it from here on, and s
  // is taken again.
  if (lino::compute_norm2(h) <= flatness_factor * lino::compute_norm2(normal)) {
    c.twins(c.trial.blocking_position) = 1;
    ++c.twin_count;
    consider_candidate_step(c, s, maximum_step, kind);
    return;
  }
  double t1, t2;
  slope_curvature(p, h, t1, t2);
  // Where no candidate counted as a step, so that bounds at zero slack up
  // to rounding may become active without moving: leaving this one rises
  // to first order only by the rounding of the slope, and not at all to
  // second order, so its multiplier is zero up to rounding, of the wrong
  // sign only through it. Such bounds blocked every candidate at a
  // degenerate vertex of an elastic program (slopes of 6e-9 along a unit h
  // beside a gradient of 1.7e11), where neither taking nor leaving one
  // counted, and the solve ended in "failed to terminate".
  if (c.zero_step == zero_step_test::within_rounding && t1 > 0.0 && t1 <= c.slope_scale * lino::compute_norm2(h) &&
      t2 >= 0.0) {
    accept_zero_step(c);
    return;
  }
  if (t1 > 0.0 || is_flat(c, h, t1, t2)) return;
  double projected_step = is_curved(c, h, t2) ? -t1 / t2 : infinity;
  auto x = allocate_scoped_array<double, 1>(scope, {n});
  auto gradient = allocate_scoped_array<double, 1>(scope, {n});
  candidate_step_evaluation_result projected{x, gradient};
  evaluate_candidate_step(projected, candidate_of(c, h, projected_step));
  if (measure_of(c, projected) <= measure_of(c, c.best)) {
    fill_step_computation_result(c.best, projected, candidate_kind::descent);
    c.bound_left = true;
    if (projected.blocking_position >= 0) c.blocked_accepted = true;
  }
}

void consider_candidate_step(step_context& c, n_array_view<double const, 1> s, double maximum_step,
                             candidate_kind kind) {
  evaluate_candidate_step(c.trial, candidate_of(c, s, maximum_step));
  if (!keeps_twins_within_bounds(c, c.trial.x)) return;
  double trial = measure_of(c, c.trial), best = measure_of(c, c.best);
  if (!(trial <= best + c.zero_step_tolerance)) return;
  if (trial < best) {
    fill_step_computation_result(c.best, c.trial, kind);
    if (c.trial.blocking_position >= 0) c.blocked_accepted = true;
    return;
  }
  if (c.trial.blocking_position >= 0 && !c.blocked_accepted) consider_zero_step(c, s, maximum_step, kind);
}

// Directions of non-positive curvature, downhill (or level) first.
void compute_negative_descent_candidates(step_context& c, scoped_allocator& scope, candidate_callback consider) {
  auto const& p = c.problem;
  auto s = allocate_scoped_array<double, 1>(scope, {dimension(p)});
  for (long i = 0; i < p.eigenvalues.extent(0) && p.eigenvalues(i) <= 0.0; ++i) {
    lift(p, s, p.eigenvectors.column(i));
    double t1, t2;
    slope_curvature(p, s, t1, t2);
    if (t2 > 0.0 || is_flat(c, s, t1, t2)) continue;
    if (t1 > 0.0)
      for (long r = 0; r < s.extent(0); ++r) s(r) = -s(r);
    if (!consider(s, infinity, candidate_kind::descent)) return;
  }
}

// The Newton step in the null space, or its pseudo-inverse form on the
// non-negative part of the spectrum.
void compute_optimal_descent_candidates(step_context& c, scoped_allocator& scope, candidate_callback consider) {
  auto const& p = c.problem;
  long nz = p.projected_gradient.extent(0);
  auto r = allocate_scoped_array<double, 1>(scope, {nz});
  auto s = allocate_scoped_array<double, 1>(scope, {dimension(p)});
  auto try_direction = [&](candidate_kind kind) {
    lift(p, s, r);
    double t1, t2;
    slope_curvature(p, s, t1, t2);
    if (!(t1 < 0.0) || is_flat(c, s, t1, t2)) return false;
    consider(s, is_curved(c, s, t2) ? -t1 / t2 : infinity, kind);
    return true;
  };
  {
    auto inner = make_scoped_allocator();
    auto factor = lind::compute_cholesky_decomposition(inner, p.projected_hessian);
    if (factor) {
      for (long i = 0; i < nz; ++i) r(i) = -p.projected_gradient(i);
      n_array_subview<double, 2> rhs(r.data(), {nz, 1}, {1, nz > 1 ? nz : 1});
      n_array_subview<double const, 2, linb::lower_triangular_structure> l(*factor);
      lins::inplace_left_solve(l, 1.0, rhs);
      lins::inplace_left_solve(linb::transpose(l), 1.0, rhs);
      if (try_direction(candidate_kind::face_minimizer)) return;
    }
  }
  auto q = allocate_scoped_array<double, 1>(scope, {nz});
  linp::inplace_product(q, -1.0, linb::transpose(p.eigenvectors), p.projected_gradient, 0.0);
  bool truncated = false;
  // A component too large for its eigenvalue (in magnitude: a zero
  // eigenvalue with a component of either sign) has no finite minimum along
  // it, so the direction without it is no optimal step.
  for (long i = 0; i < nz; ++i) {
    double lambda = std::max(0.0, p.eigenvalues(i));
    if (std::fabs(q(i)) * epsilon > lambda) {
      q(i) = 0.0;
      truncated = true;
    } else {
      q(i) = q(i) / lambda;
      if (!std::isfinite(q(i))) q(i) = 0.0;
    }
  }
  linp::inplace_product(r, 1.0, p.eigenvectors, q, 0.0);
  try_direction(truncated ? candidate_kind::descent : candidate_kind::face_minimizer);
}

// Steepest descent restricted to the leading eigenvectors, then plain.
void compute_gradient_descent_candidates(step_context& c, scoped_allocator& scope, candidate_callback consider) {
  auto const& p = c.problem;
  long nz = p.projected_gradient.extent(0);
  auto q = allocate_scoped_array<double, 1>(scope, {nz});
  auto r = allocate_scoped_array<double, 1>(scope, {nz});
  auto s = allocate_scoped_array<double, 1>(scope, {dimension(p)});
  auto try_direction = [&]() {
    lift(p, s, r);
    double t1, t2;
    slope_curvature(p, s, t1, t2);
    if (!(t1 < 0.0) || is_flat(c, s, t1, t2)) return true;
    return consider(s, is_curved(c, s, t2) ? -t1 / t2 : infinity, candidate_kind::descent);
  };
  for (long j = 1; j < nz; ++j) {
    auto vj = p.eigenvectors.columns(0, j);
    auto qj = q.head(j);
    linp::inplace_product(qj, -1.0, linb::transpose(vj), p.projected_gradient, 0.0);
    double norm = lino::compute_norm2(qj);
    if (norm == 0.0) continue;
    for (long i = 0; i < j; ++i) qj(i) /= norm;
    linp::inplace_product(r, 1.0, vj, qj, 0.0);
    if (!try_direction()) return;
  }
  double norm = lino::compute_norm2(p.projected_gradient);
  for (long i = 0; i < nz; ++i) r(i) = -p.projected_gradient(i) / norm;
  try_direction();
}

double largest_magnitude(n_array_view<double const, 1> v) { return v.empty() ? 0.0 : lino::compute_norm_inf(v); }

// The rounding of q(x) = g.x + 0.5 x.(H x) as computed: 2n units of
// rounding of the magnitudes of its terms (the sums and the products H x).
double value_rounding(quadratic_program const& program, n_array_view<double const, 1> x) {
  long n = x.extent(0);
  double linear = 0.0;
  double quadratic = 0.0;
  for (long j = 0; j < n; ++j) {
    linear += std::fabs(program.linear_term(j) * x(j));
    for (long i = j; i < n; ++i) {
      double term = std::fabs(program.hessian(i, j) * x(i) * x(j));
      quadratic += i == j ? term : 2.0 * term;
    }
  }
  return 2.0 * static_cast<double>(n) * epsilon * (linear + 0.5 * quadratic);
}

} // namespace

double compute_value_gradient(n_array_view<double, 1> gradient, quadratic_program const& program,
                              n_array_view<double const, 1> x) {
  auto scope = make_scoped_allocator();
  auto hx = linp::product(scope, 1.0, program.hessian, x);
  long n = x.extent(0);
  double gx = 0.0;
  double xhx = 0.0;
  for (long i = 0; i < n; ++i) {
    gx += program.linear_term(i) * x(i);
    xhx += x(i) * hx(i);
  }
  for (long i = 0; i < n; ++i) gradient(i) = hx(i) + program.linear_term(i);
  return gx + 0.5 * xhx;
}

namespace {

// The least-squares multipliers of the selected normals, each divided by its
// entry of `lengths` in the solve (the multiplier is scaled back: a_d.x <= u
// and (a_d / l).x <= u / l are the same constraint). False when the solve fails.
bool solve_multipliers(n_array_view<double, 1> multipliers, n_array_view<long const, 1> selected,
                       n_array_view<double const, 2> constraint_matrix, n_array_view<double const, 1> gradient,
                       n_array_view<double const, 1> lengths) {
  auto scope = make_scoped_allocator();
  long n = constraint_matrix.rows();
  long k = selected.extent(0);
  auto m = allocate_scoped_array<double, 2>(scope, {n, k});
  for (long i = 0; i < k; ++i) {
    auto normal = constraint_matrix.column(selected(i));
    for (long r = 0; r < n; ++r) m(r, i) = normal(r) / lengths(i);
  }
  if (!lins::inplace_solve_least_squares(multipliers, n_array_view<double const, 2>(m), gradient, epsilon))
    return false;
  for (long i = 0; i < k; ++i) multipliers(i) /= lengths(i);
  return true;
}

// |A_S lambda - gradient| and the rounding with which it is computed: a few
// units of rounding of the magnitudes of its terms per entry.
struct residual_measure {
  double norm;
  double rounding;
};

residual_measure residual_of(n_array_view<double const, 1> multipliers, n_array_view<long const, 1> selected,
                             n_array_view<double const, 2> constraint_matrix, n_array_view<double const, 1> gradient) {
  long n = constraint_matrix.rows();
  long k = selected.extent(0);
  double squares = 0.0;
  double terms = 0.0;
  for (long r = 0; r < n; ++r) {
    double v = -gradient(r);
    double magnitude = std::fabs(gradient(r));
    for (long i = 0; i < k; ++i) {
      double term = constraint_matrix(r, selected(i)) * multipliers(i);
      v += term;
      magnitude += std::fabs(term);
    }
    squares += v * v;
    terms = std::max(terms, magnitude);
  }
  double units = 4.0 * static_cast<double>(n + k) * epsilon;
  return {std::sqrt(squares), units * std::sqrt(static_cast<double>(n)) * terms};
}

} // namespace

void estimate_lagrange_multipliers(n_array_view<double, 1> multipliers, n_array_view<long const, 1> selected,
                                   n_array_view<double const, 2> constraint_matrix,
                                   n_array_view<double const, 1> gradient) {
  long k = selected.extent(0);
  if (k == 0) return;
  auto scope = make_scoped_allocator();
  // The solve's rank test, relative to the largest singular value, drops
  // the direction of a short normal beside a long one: normals of lengths in
  // the ratio r at an angle phi leave a singular value ratio of about
  // phi / r. Where the lengths differ by more than 2^26, so that angles
  // above 2^-26 could count as dependence, each normal enters at unit length.
  // Seen at a vertex of a step program of the sparse fit with normals of
  // 2.8e7 and 1.9e-6: the short one's multiplier came out of the wrong sign
  // and the solve could not activate it.
  auto unit = allocate_scoped_array<double, 1>(scope, {k});
  auto as_given = allocate_scoped_array<double, 1>(scope, {k});
  double shortest = std::numeric_limits<double>::infinity();
  double longest = 0.0;
  for (long i = 0; i < k; ++i) {
    double length = lino::compute_norm2(constraint_matrix.column(selected(i)));
    unit(i) = length > 0.0 ? length : 1.0;
    as_given(i) = 1.0;
    if (length > 0.0) shortest = std::min(shortest, length);
    longest = std::max(longest, length);
  }
  bool rescale = longest > unit_length_ratio * shortest;
  if (!solve_multipliers(multipliers, selected, constraint_matrix, gradient, rescale ? unit : as_given)) {
    multipliers = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  if (rescale || !(longest > shortest)) return;
  // Below that ratio the test can still drop a direction that unit normals
  // keep: normals of 138 and 1.8e-3 at 1.1e-12 rad from antiparallel (a
  // thin wedge at a vertex of a tangential-step program) leave a singular
  // value ratio of 1.5e-17, and the solution without that direction leaves
  // a residual of a third of the gradient, so that the vertex, a KKT point,
  // seemed to have multipliers of the wrong sign. The solve at unit length
  // is taken where it leaves clearly less of the gradient unexplained: less
  // than half the first residual, which must exceed both the rounding of
  // the residuals and 2^-26 of the gradient (what a solve of condition
  // 2^26 still resolves). Elsewhere both solve the same equations to
  // rounding and the first stands. Where the unit-length solve explains
  // the gradient to the rounding of its own terms, it is taken whatever the
  // size of that rounding: at a wedge 5.3e-15 rad thin the multipliers are
  // of 1e15, their residual's rounding (about 1) matches the gradient's
  // share that the first solve lost (1.3), and the vertex, a KKT point,
  // would otherwise lose a bound to a multiplier of the wrong sign.
  auto first = residual_of(multipliers, selected, constraint_matrix, gradient);
  if (!(first.norm > half_digits * lino::compute_norm2(gradient))) return;
  auto rescaled = allocate_scoped_array<double, 1>(scope, {k});
  if (!solve_multipliers(rescaled, selected, constraint_matrix, gradient, unit)) return;
  auto second = residual_of(rescaled, selected, constraint_matrix, gradient);
  if (second.norm < 0.5 * first.norm &&
      (first.norm - second.norm > std::max(first.rounding, second.rounding) || second.norm <= second.rounding))
    multipliers.assign(rescaled);
}

bool compute_step(step_computation_result& result, step_problem_descriptor const& problem,
                  zero_step_test zero_step, candidate_measure measure, flatness_test flatness) {
  auto scope = make_scoped_allocator();
  auto const& program = *problem.program;
  long n = dimension(problem);
  long inactive_count = problem.inactive.extent(0);
  auto values = allocate_scoped_array<double, 1>(scope, {inactive_count});
  bool x_is_finite = is_finite_vector(problem.x);
  for (long i = 0; i < inactive_count; ++i)
    values(i) =
        multiply_normal(program.constraint_matrix, problem.support, problem.inactive(i), problem.x, x_is_finite).value;
  result.x.assign(problem.x);
  result.gradient.assign(problem.gradient);
  result.value = problem.value;
  result.change = 0.0;
  result.blocking_sign = 0;
  result.blocking_position = -1;
  result.optimal = false;

  double hessian_scale = 0.0;
  for (long j = 0; j < n; ++j)
    for (long i = j; i < n; ++i) hessian_scale = std::max(hessian_scale, std::fabs(program.hessian(i, j)));
  hessian_scale *= static_cast<double>(n);
  // The terms of H x by their magnitudes, |H| |x|: bounded by the largest
  // entry of H times |x| instead, a large variable without curvature (an
  // elastic program's slack of 3.7e3 beside Hessian entries of 1e12) would
  // make a slope of 3.8e3 along it count as rounding.
  double magnitude_product = 0.0;
  for (long i = 0; i < n; ++i) {
    double row = 0.0;
    for (long j = 0; j < n; ++j) row += std::fabs(program.hessian(std::max(i, j), std::min(i, j)) * problem.x(j));
    magnitude_product += row * row;
  }
  double gradient_scale = lino::compute_norm2(problem.gradient) + lino::compute_norm2(program.linear_term) +
                          static_cast<double>(n) * std::sqrt(magnitude_product);
  auto trial_x = allocate_scoped_array<double, 1>(scope, {n});
  auto trial_gradient = allocate_scoped_array<double, 1>(scope, {n});
  auto twins = allocate_scoped_array<signed char, 1>(scope, {inactive_count});
  twins = static_cast<signed char>(0);
  step_context c{problem, result, values, {trial_x, trial_gradient}};
  c.twins = twins;
  if (flatness == flatness_test::rounding) {
    c.slope_scale = flatness_factor * gradient_scale;
    c.curvature_scale = flatness_factor * hessian_scale;
    c.curvature_units = flatness_factor * static_cast<double>(n);
  } else {
    // Only what is zero, or positive by no more than the rounding of
    // s^T H s, 2n units of rounding of its terms, counts as none. Beside a
    // Hessian eigenvalue of 3.5e12 a curvature of 1.2 per unit length
    // counted as flat by the largest entry, and as none against its terms
    // (2e5 beside terms of 9e16, cancelled to rounding of 20), so that the
    // Newton step of a multiplier program, lowering q by 2e5, ran unbounded
    // into a bound where q rose, and no candidate was left.
    c.slope_scale = 0.0;
    c.curvature_scale = 0.0;
    c.curvature_units = 2.0 * static_cast<double>(n) * epsilon;
  }
  c.zero_step = zero_step;
  c.measure = measure;
  if (zero_step == zero_step_test::within_rounding) c.zero_step_tolerance = value_rounding(program, problem.x);
  double current = measure_of(c, result);
  auto consider = [&](n_array_view<double const, 1> s, double maximum_step, candidate_kind kind) {
    consider_candidate_step(c, s, maximum_step, kind);
    return true;
  };

  compute_negative_descent_candidates(c, scope, consider);
  if (measure_of(c, result) < current || c.blocked_accepted) return true;
  if (largest_magnitude(problem.projected_gradient) < epsilon) return false;
  compute_optimal_descent_candidates(c, scope, consider);
  if (measure_of(c, result) < current && result.optimal) return true;
  // Compared by their change, the restricted gradient directions lower q by
  // amounts at the rounding of the projected gradient over and over; only
  // the optimal candidates make progress that ends the solve. So does a
  // step off the bound that blocks a candidate at length 0: it
  // lowers q by its exact change (t1 < 0 along the bound's normal), and from
  // its end that candidate moves, or the bound becomes active after a
  // step of its own. Seen in a multiplier program at q = -1.5e24 (rounding
  // 1.6e12): the Newton step, blocked at once by a bound whose multiplier
  // had the wrong sign, and the step off it lowering q by 5e2, which only
  // its change shows; without that step the solve ended in "failed to
  // terminate".
  if (measure == candidate_measure::change)
    return c.blocked_accepted || (c.bound_left && measure_of(c, result) < current);
  compute_gradient_descent_candidates(c, scope, consider);
  return measure_of(c, result) < current || c.blocked_accepted;
}

} // namespace telka::prgq
