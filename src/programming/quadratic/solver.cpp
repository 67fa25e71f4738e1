#include "programming/quadratic/solver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "base/system/panic.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/product/subspace_basis.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/scoped_array.hpp"
#include "programming/quadratic/constraint_bookkeeper.hpp"
#include "programming/quadratic/step_computation.hpp"

namespace telka::prgq {

namespace {

constexpr double stationary_tolerance = 1e-5;

double largest_magnitude(n_array_view<double const, 1> v) { return v.empty() ? 0.0 : lino::compute_norm_inf(v); }

// The largest magnitude of the terms of an entry of the gradient H x + g,
// |H| |x| + |g|.
double gradient_terms(quadratic_program const& program, n_array_view<double const, 1> x) {
  long n = x.extent(0);
  double largest = 0.0;
  for (long i = 0; i < n; ++i) {
    double terms = std::fabs(program.linear_term(i));
    for (long j = 0; j < n; ++j) terms += std::fabs(program.hessian(std::max(i, j), std::min(i, j)) * x(j));
    largest = std::max(largest, terms);
  }
  return largest;
}

// The rounding of the gradient H x + g as computed: 2n units of rounding of
// its largest terms. At a minimiser far from 0 the gradient is the small
// difference of large terms (a multiplier program at 3.4e10 computes it to
// 1e-5), so its entries there are rounding however small they are.
double gradient_rounding(quadratic_program const& program, n_array_view<double const, 1> x) {
  return 2.0 * static_cast<double>(x.extent(0)) * std::numeric_limits<double>::epsilon() * gradient_terms(program, x);
}

// The projected gradient of a point where no candidate improves is zero up
// to the rounding of Z^T times the gradient, which grows with the gradient:
// the tolerance is relative once the gradient's largest entry exceeds 1, so
// that a program of large entries solved to rounding is not a failure, and
// never below the rounding with which the gradient itself is computed.
double stationary_tolerance_at(quadratic_program const& program, n_array_view<double const, 1> x,
                               n_array_view<double const, 1> gradient) {
  return std::max(stationary_tolerance * std::max(1.0, largest_magnitude(gradient)), gradient_rounding(program, x));
}

// Whether a point where no candidate lowers q is stationary. Besides the
// tolerance above, two roundings of the projected gradient Z^T (H x + g)
// count as zero there: that of the gradient's entries summed over a column
// of Z (orthonormal), up to sqrt(n - k) times that of one entry (a
// multiplier program at q = -3.7e22: 5.7e3 beside an entry rounding of
// 5e3); and the slope below which the step computation takes a direction
// for flat, 1000 units of rounding of the gradient's terms (a multiplier
// program of a nearly singular H of 1e10 at q = -5.5e14, whose Newton step
// ends 0.019 from zero with terms of 9e12: the step that would remove it
// changes q by less than its rounding).
bool is_stationary_to_rounding(quadratic_program const& program, n_array_view<double const, 1> x,
                               n_array_view<double const, 1> gradient, n_array_view<double const, 1> projected) {
  double size = largest_magnitude(projected);
  double spread = std::sqrt(static_cast<double>(projected.extent(0)));
  double flat = 1000.0 * std::numeric_limits<double>::epsilon() * gradient_terms(program, x);
  return size < stationary_tolerance_at(program, x, gradient) || size < spread * gradient_rounding(program, x) ||
         size < flat;
}

struct solver_state {
  n_array_view<double, 1> x;
  double value = 0.0;
  n_array_view<double, 1> gradient;
  // Z^T gradient (or the gradient itself) after the last iteration; empty
  // after a blocked step.
  n_array_view<double, 1> projected_gradient;
  constraint_bookkeeper* bookkeeper = nullptr;
  // The last step was an unblocked step of an optimal candidate.
  bool optimal_step = false;
  // The program's constraint matrix and Hessian do not change during the solve.
  constraint_support support = {};
  hessian_support curvature_support = {};
};

// Each activation or release changes the active set; an active-set method
// that neither cycles nor stalls needs far fewer than this.
long iteration_limit(long n, long m) { return 100 * (n + m) + 100; }

// At a degenerate point several active constraints can have multipliers
// that are zero up to the rounding of the gradient; releasing one of them
// and activating it again lowers q by rounding only, so the active set can
// cycle until the iteration limit. After this many releases, which a solve
// that does not cycle hardly needs, only multipliers of the wrong sign
// beyond that rounding are released.
long release_limit(long n, long m) { return n + m; }

// Whether x differs from y by no more than n units of rounding of their
// largest entry: where a step blocked at a length of rounding leaves it.
bool is_within_rounding(n_array_view<double const, 1> x, n_array_view<double const, 1> y) {
  double largest = 0.0;
  double difference = 0.0;
  for (long i = 0; i < x.extent(0); ++i) {
    largest = std::max({largest, std::fabs(x(i)), std::fabs(y(i))});
    difference = std::max(difference, std::fabs(x(i) - y(i)));
  }
  return difference <= static_cast<double>(x.extent(0)) * std::numeric_limits<double>::epsilon() * largest;
}

// Consecutive steps that refine an optimal step; each gains the digits its
// start's rounding cost, so two suffice.
constexpr long refinement_limit = 2;

// The rounding of the multipliers: that of the gradient H x + g (n units of
// rounding of its largest terms) over the smallest normal of an active
// constraint, amplified by the least-squares solve over nearly dependent
// normals (multipliers of 1.5e-10 beside a gradient of 2e3 were seen, 330
// units of rounding).
double multiplier_rounding(quadratic_program const& program, n_array_view<double const, 1> gradient,
                           n_array_view<long const, 1> active) {
  double normal = std::numeric_limits<double>::infinity();
  for (long i = 0; i < active.extent(0); ++i) {
    double size = lino::compute_norm_inf(program.constraint_matrix.column(active(i)));
    if (size > 0.0) normal = std::min(normal, size);
  }
  double terms = std::max(largest_magnitude(gradient), largest_magnitude(program.linear_term));
  double n = static_cast<double>(gradient.extent(0));
  return 1e4 * n * std::numeric_limits<double>::epsilon() * terms / normal;
}

void setup_solver_state(solver_state& state, solver_result& result, scoped_allocator& scope, long m) {
  long n = result.x.extent(0);
  state.x = result.x;
  state.gradient = allocate_scoped_array<double, 1>(scope, {n});
  state.projected_gradient = allocate_scoped_array<double, 1>(scope, {n});
  state.bookkeeper = new (scope) constraint_bookkeeper(n, m, &scope);
}

void initialize_solver_state(solver_state& state, quadratic_program const& program) {
  state.value = compute_value_gradient(state.gradient, program, state.x);
  state.projected_gradient.assign(state.gradient);
  state.optimal_step = false;
}

// Z: an orthonormal basis of the null space of the active constraints' normals.
n_array_view<double, 2> compute_lift_matrix(scoped_allocator& scope, n_array_view<double const, 2> a,
                                            n_array_view<long const, 1> active) {
  long n = a.rows();
  long k = active.extent(0);
  auto selected = allocate_scoped_array<double, 2>(scope, {n, k});
  for (long i = 0; i < k; ++i) selected.column(i).assign(a.column(active(i)));
  auto z = allocate_scoped_array<double, 2>(scope, {n, n - k});
  linbs::compute_inplace_nullspace_basis(z, selected);
  return z;
}

n_array_view<double const, 2, linb::symmetric_structure> compute_subspace_hessian_decomposition(
    scoped_allocator& scope, step_problem_descriptor& problem) {
  if (problem.active.extent(0) == 0) return problem.program->hessian;
  long c = problem.lift.columns();
  auto hz = allocate_scoped_array<double, 2>(scope, {c, c}).as<linb::symmetric_structure>();
  linbs::compute_subspace_hessian(hz, problem.program->hessian, problem.lift);
  return hz;
}

// One iteration; whether a step was taken.
bool iterate_solver_state(solver_state& state, quadratic_program const& program) {
  auto scope = make_scoped_allocator();
  auto& bookkeeper = *state.bookkeeper;
  long n = state.x.extent(0);
  long k = bookkeeper.active_count();
  step_problem_descriptor problem{state.x,
                                  state.value,
                                  state.gradient,
                                  &program,
                                  bookkeeper.active_constraint_vector(),
                                  bookkeeper.active_constraint_sign_vector(),
                                  bookkeeper.inactive_constraint_vector(),
                                  {},
                                  {},
                                  {},
                                  {},
                                  {},
                                  state.support,
                                  state.curvature_support};
  n_array_view<double, 1> z;
  if (k > 0) {
    auto lift = compute_lift_matrix(scope, program.constraint_matrix, problem.active);
    problem.lift = lift;
    z = allocate_scoped_array<double, 1>(scope, {n - k});
    linp::inplace_product(z, 1.0, linb::transpose(lift), state.gradient, 0.0);
  } else {
    z = allocate_scoped_array<double, 1>(scope, {n});
    z.assign(state.gradient);
  }
  problem.projected_gradient = z;
  problem.projected_hessian = compute_subspace_hessian_decomposition(scope, problem);
  auto eigen = lind::compute_eigen_decomposition(scope, problem.projected_hessian);
  if (!eigen) TELKA_PANIC("failed to terminate");
  problem.eigenvalues = eigen->first;
  problem.eigenvectors = eigen->second;

  auto new_x = allocate_scoped_array<double, 1>(scope, {n});
  auto new_gradient = allocate_scoped_array<double, 1>(scope, {n});
  step_computation_result step{.x = new_x, .gradient = new_gradient};
  bool found = compute_step(step, problem);
  // At a degenerate vertex a bound at zero slack up to rounding blocks every
  // descent direction after a step too short to lower the computed value,
  // so no candidate counts as a step and none activates the bound. Before
  // that is taken for a failure, such blocked candidates count as changing
  // nothing, which lets the bound become active without moving.
  if (!found && !(largest_magnitude(z) < stationary_tolerance_at(program, state.x, state.gradient)))
    found = compute_step(step, problem, zero_step_test::within_rounding);
  // Where q is so large that its rounding hides the descent still left,
  // candidates are compared by the change of q along them.
  if (!found && !(largest_magnitude(z) < stationary_tolerance_at(program, state.x, state.gradient)))
    found = compute_step(step, problem, zero_step_test::exact, candidate_measure::change);
  // A point that is not stationary even to the rounding of its projected
  // gradient, where every candidate's slope was taken for none: the slopes
  // are taken as they are.
  if (!found && !is_stationary_to_rounding(program, state.x, state.gradient, z))
    found = compute_step(step, problem, zero_step_test::exact, candidate_measure::value, flatness_test::exact);
  // Both at once, where q is so large that its rounding hides the descent
  // of a Newton step whose curvature is small beside the Hessian's largest:
  // a multiplier program at q = -4.2e17 (rounding 2e3) whose Newton step,
  // of curvature 1.2 per unit length beside an eigenvalue of 3.5e12, lowers
  // q by 3.7e4.
  if (!found && !is_stationary_to_rounding(program, state.x, state.gradient, z))
    found = compute_step(step, problem, zero_step_test::exact, candidate_measure::change, flatness_test::exact);
  if (!found) {
    state.projected_gradient = n_array_view<double, 1>(state.projected_gradient.data(), z.extent(0));
    state.projected_gradient.assign(z);
    return false;
  }
  state.x.assign(step.x);
  state.gradient.assign(step.gradient);
  state.value = step.value;
  state.optimal_step = step.optimal;
  if (step.blocking_position >= 0) {
    bookkeeper.activate_constraint(step.blocking_position, step.blocking_sign);
    state.projected_gradient = n_array_view<double, 1>(state.projected_gradient.data(), 0);
  } else {
    state.projected_gradient = n_array_view<double, 1>(state.projected_gradient.data(), z.extent(0));
    if (k > 0) linp::inplace_product(state.projected_gradient, 1.0, linb::transpose(problem.lift), state.gradient, 0.0);
    else state.projected_gradient.assign(state.gradient);
  }
  return true;
}

// The active position with the smallest signed multiplier among those <=
// -tolerance (ties to the later position; NaN never), or -1. Constraints
// listed in `kept` are not released.
long select_released_constraint(n_array_view<double const, 1> multipliers, n_array_view<signed char const, 1> signs,
                                double tolerance, n_array_view<long const, 1> active = {},
                                n_array_view<long const, 1> kept = {}) {
  long chosen = -1;
  double smallest = -tolerance;
  for (long i = 0; i < multipliers.extent(0); ++i) {
    if (!kept.empty() && std::find(kept.begin(), kept.end(), active(i)) != kept.end()) continue;
    double signed_multiplier = signs(i) * multipliers(i);
    if (signed_multiplier <= smallest) {
      smallest = signed_multiplier;
      chosen = i;
    }
  }
  return chosen;
}

void sort_active_constraints(solver_result& result) {
  long k = result.active_constraint_vector.extent(0);
  auto scope = make_scoped_allocator();
  auto order = allocate_scoped_array<long, 1>(scope, {k});
  std::iota(order.begin(), order.end(), 0L);
  auto indexes = result.active_constraint_vector;
  std::sort(order.begin(), order.end(), [&](long a, long b) { return indexes(a) < indexes(b); });
  auto permute = [&](auto v) {
    using T = std::remove_cvref_t<decltype(v(0))>;
    auto copy = allocate_scoped_array<T, 1>(scope, {k});
    copy.assign(v);
    for (long i = 0; i < k; ++i) v(i) = copy(order(i));
  };
  permute(result.active_constraint_vector);
  permute(result.active_constraint_sign_vector);
  permute(result.lagrange_multiplier_vector);
}

// The constraint released at the last multiplier check, and the
// constraints that a step of rounding length took back right after their
// release.
struct release_record {
  // -1 where the last iteration released none.
  long constraint = -1;
  signed char sign = 0;
  // x where it was released.
  n_array_view<double, 1> at;
  // Taken back right after their release, all at one point (within
  // rounding of retaken_at); the first retaken_count entries.
  n_array_view<long, 1> retaken;
  long retaken_count = 0;
  n_array_view<double, 1> retaken_at;
};

// The counts that bound the solve's releases and its extra steps.
struct solver_counts {
  long releases = 0;
  long refinements = 0;
  long idle_steps = 0;
};

// Whether the step just taken made the constraint released at the last
// check active again.
bool retook_release(release_record const& release, constraint_bookkeeper const& bookkeeper, bool stepped) {
  long k = bookkeeper.active_count();
  return stepped && release.constraint >= 0 && k > 0 &&
         bookkeeper.active_constraint_vector()(k - 1) == release.constraint;
}

// Notes the released constraint as taken back at x, starting the list
// afresh where x has left the point of the earlier ones.
void note_retaken(release_record& release, n_array_view<double const, 1> x) {
  if (release.retaken_count > 0 && !is_within_rounding(x, release.retaken_at)) release.retaken_count = 0;
  if (release.retaken_count == 0) release.retaken_at.assign(x);
  if (release.retaken_count < release.retaken.extent(0)) release.retaken(release.retaken_count++) = release.constraint;
}

// Whether no candidate moved after a release of a constraint that a step of
// rounding length had taken back at this point before, the point not
// stationary.
bool released_again_where_retaken(release_record const& release, bool stepped, quadratic_program const& program,
                                  solver_state const& state) {
  if (stepped || release.constraint < 0 || release.retaken_count == 0 ||
      !is_within_rounding(state.x, release.retaken_at))
    return false;
  auto retaken = release.retaken.head(release.retaken_count);
  return std::find(retaken.begin(), retaken.end(), release.constraint) != retaken.end() &&
         !is_stationary_to_rounding(program, state.x, state.gradient, state.projected_gradient);
}

// Releases the constraint at active position `released`, noting it and x.
void release_constraint(release_record& release, constraint_bookkeeper& bookkeeper, long released,
                        n_array_view<double const, 1> x) {
  release.constraint = bookkeeper.active_constraint_vector()(released);
  release.sign = bookkeeper.active_constraint_sign_vector()(released);
  release.at.assign(x);
  bookkeeper.deactivate_constraint(released);
}

// The released constraint made active again, and another one of the wrong
// sign beyond the rounding of the multipliers released instead, none of
// those taken back here; false where there is none.
bool reactivate_and_release_another(release_record& release, solver_state& state, quadratic_program const& program,
                                    n_array_view<double, 1> multipliers) {
  auto& bookkeeper = *state.bookkeeper;
  auto inactive = bookkeeper.inactive_constraint_vector();
  long position = std::find(inactive.begin(), inactive.end(), release.constraint) - inactive.begin();
  bookkeeper.activate_constraint(position, release.sign);
  auto active = bookkeeper.active_constraint_vector();
  auto mu = multipliers.head(bookkeeper.active_count());
  estimate_lagrange_multipliers(mu, active, program.constraint_matrix, state.gradient);
  long released = select_released_constraint(mu, bookkeeper.active_constraint_sign_vector(),
                                             multiplier_rounding(program, state.gradient, active), active,
                                             release.retaken.head(release.retaken_count));
  if (released < 0) return false;
  release_constraint(release, bookkeeper, released, state.x);
  return true;
}

// After a step, whether to step again before the multipliers are checked.
bool continues_stepping(solver_counts& counts, solver_state const& state, quadratic_program const& program, long m) {
  long n = state.x.extent(0);
  long k = state.bookkeeper->active_count();
  // Descent steps from a point whose projected gradient is already zero to
  // rounding lower q by rounding only: along an ill-conditioned face (a
  // step program whose model Hessian of 2.7e13 dominates) restricted
  // gradient steps of 2e-14 each zigzagged to the iteration limit. After
  // more such steps in a row than a solve that makes progress takes, the
  // point is taken as stationary.
  if (!state.optimal_step && k < n) {
    bool idle = state.projected_gradient.extent(0) > 0 &&
                largest_magnitude(state.projected_gradient) < stationary_tolerance_at(program, state.x, state.gradient);
    counts.idle_steps = idle ? counts.idle_steps + 1 : 0;
    if (counts.idle_steps <= n + m) return true;
    counts.idle_steps = 0;
  }
  // An optimal step lands only as near the face's minimiser as the rounding
  // of its start allows: from a start of 2e10 (a multiplier estimate over
  // dependent normals) the minimiser near 3e2 is reached with a projected
  // gradient of 1e-5, and the multipliers estimated there are too coarse to
  // show which bound to release. Another step from where it landed refines
  // it.
  if (state.optimal_step && k < n && counts.refinements < refinement_limit &&
      !(largest_magnitude(state.projected_gradient) < stationary_tolerance_at(program, state.x, state.gradient))) {
    ++counts.refinements;
    return true;
  }
  counts.refinements = 0;
  return false;
}

// The multiplier check: the active constraint of the most negative signed
// multiplier released (beyond the multipliers' rounding once the solve has
// released many); false where none is negative, the point optimal.
bool release_by_multipliers(release_record& release, solver_state& state, quadratic_program const& program,
                            n_array_view<double, 1> multipliers, bool beyond_rounding) {
  auto& bookkeeper = *state.bookkeeper;
  auto mu = multipliers.head(bookkeeper.active_count());
  estimate_lagrange_multipliers(mu, bookkeeper.active_constraint_vector(), program.constraint_matrix, state.gradient);
  double tolerance =
      beyond_rounding ? multiplier_rounding(program, state.gradient, bookkeeper.active_constraint_vector()) : 0.0;
  long released = select_released_constraint(mu, bookkeeper.active_constraint_sign_vector(), tolerance);
  if (released < 0) return false;
  release_constraint(release, bookkeeper, released, state.x);
  return true;
}

// The result from the final state: the active constraints, their signs and
// multipliers (in the order of the constraints), and q.
void write_solver_result(solver_result& result, solver_state const& state, n_array_view<double const, 1> multipliers) {
  auto const& bookkeeper = *state.bookkeeper;
  long k = bookkeeper.active_count();
  result.active_constraint_vector = result.active_constraint_vector.head(k);
  result.active_constraint_sign_vector = result.active_constraint_sign_vector.head(k);
  result.lagrange_multiplier_vector = result.lagrange_multiplier_vector.head(k);
  auto active = bookkeeper.active_constraint_vector();
  auto signs = bookkeeper.active_constraint_sign_vector();
  for (long i = 0; i < k; ++i) {
    result.active_constraint_vector(i) = active(i);
    result.active_constraint_sign_vector(i) = signs(i) > 0 ? 1.0 : -1.0;
    result.lagrange_multiplier_vector(i) = multipliers(i);
  }
  result.value = state.value;
  sort_active_constraints(result);
}

} // namespace

void setup_solver_result(solver_result& result, scoped_allocator& scope, long n) {
  if (result.active_constraint_vector.extent(0) == 0)
    result.active_constraint_vector = allocate_scoped_array<long, 1>(scope, {n});
  if (result.active_constraint_sign_vector.extent(0) == 0)
    result.active_constraint_sign_vector = allocate_scoped_array<double, 1>(scope, {n});
  if (result.lagrange_multiplier_vector.extent(0) == 0)
    result.lagrange_multiplier_vector = allocate_scoped_array<double, 1>(scope, {n});
  if (result.x.extent(0) == 0) result.x = allocate_scoped_array<double, 1>(scope, {n});
}

void solver::solve(solver_result& result, quadratic_program const& program) const {
  auto scope = make_scoped_allocator();
  long n = result.x.extent(0);
  long m = program.constraint_matrix.columns();
  solver_state state;
  setup_solver_state(state, result, scope, m);
  state.support = compute_constraint_support(scope, program.constraint_matrix);
  state.curvature_support = compute_hessian_support(scope, program.hessian);
  initialize_solver_state(state, program);
  auto& bookkeeper = *state.bookkeeper;
  auto multipliers = allocate_scoped_array<double, 1>(scope, {std::min(n, m)});
  release_record release{.at = allocate_scoped_array<double, 1>(scope, {n}),
                         .retaken = allocate_scoped_array<long, 1>(scope, {m}),
                         .retaken_at = allocate_scoped_array<double, 1>(scope, {n})};
  solver_counts counts;
  for (long iteration = 0;; ++iteration) {
    if (iteration >= iteration_limit(n, m)) TELKA_PANIC("failed to terminate");
    bool stepped = iterate_solver_state(state, program);
    bool retook = retook_release(release, bookkeeper, stepped);
    if (retook && std::equal(state.x.begin(), state.x.end(), release.at.begin())) {
      // The step after a release took that constraint back without moving.
      // At a point stationary on its face a negative signed multiplier
      // makes every candidate of the larger face leave the released bound,
      // so it can block them at length 0 only where its multiplier is zero
      // up to rounding: at a degenerate vertex of an elastic program (linear
      // terms of 1.5e13, multipliers of 3e-2 beside -9.7e6) release and
      // activation alternated until the iteration limit. The point is
      // stationary, with that constraint active.
      estimate_lagrange_multipliers(multipliers.head(bookkeeper.active_count()), bookkeeper.active_constraint_vector(),
                                    program.constraint_matrix, state.gradient);
      break;
    }
    if (retook && is_within_rounding(state.x, release.at)) note_retaken(release, state.x);
    if (released_again_where_retaken(release, stepped, program, state)) {
      // A bound released a second time at a degenerate vertex, where more
      // bounds are active than its face needs, after a step of rounding
      // length had taken it back: the least-squares multipliers there are
      // one choice among many, and in that choice the bound's is of the
      // wrong sign, yet the only direction its release opens leads back
      // into it (an elastic program with pairs of slacks of equal data: a
      // multiplier of 8.7 of the wrong sign beside slack weights of 61.5),
      // so no candidate moves and the solve would fail. The bound becomes
      // active again and stays so while x stays there; another one of the
      // wrong sign beyond the rounding of the multipliers is released
      // instead, and where there is none the point is stationary with the
      // bound active, as above.
      if (!reactivate_and_release_another(release, state, program, multipliers)) break;
      ++counts.releases;
      continue;
    }
    release.constraint = -1;
    if (stepped) {
      if (continues_stepping(counts, state, program, m)) continue;
    } else if (!is_stationary_to_rounding(program, state.x, state.gradient, state.projected_gradient)) {
      TELKA_PANIC("failed to terminate");
    }
    if (!release_by_multipliers(release, state, program, multipliers, counts.releases >= release_limit(n, m))) break;
    ++counts.releases;
  }
  write_solver_result(result, state, multipliers);
}

} // namespace telka::prgq
