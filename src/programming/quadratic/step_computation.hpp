#pragma once

#include "base/function/function_ref.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "programming/quadratic/constraint_support.hpp"
#include "programming/quadratic/hessian_support.hpp"
#include "programming/quadratic/quadratic_program.hpp"

// One step of the active-set iteration: candidate directions in the null
// space of the active constraints, each moved along as far as the inactive
// constraints allow.
namespace telka::prgq {

struct step_problem_descriptor {
  n_array_view<double const, 1> x;
  double value;
  n_array_view<double const, 1> gradient;
  quadratic_program const* program;
  n_array_view<long const, 1> active;
  n_array_view<signed char const, 1> active_signs;
  n_array_view<long const, 1> inactive;
  // Z (n x (n - k)); empty (no columns and no rows) when no constraint is active.
  n_array_view<double const, 2> lift;
  n_array_view<double const, 1> projected_gradient;
  n_array_view<double const, 2, linb::symmetric_structure> projected_hessian;
  n_array_view<double const, 1> eigenvalues; // ascending
  n_array_view<double const, 2> eigenvectors;
  // The nonzero entries of the program's normals; empty: taken as dense.
  constraint_support support = {};
  // The nonzero entries of the program's Hessian; empty: taken as dense.
  hessian_support curvature_support = {};
};

struct candidate_step_descriptor {
  n_array_view<double const, 1> x;
  // The gradient of q at x, for the change of q along the step.
  n_array_view<double const, 1> gradient;
  quadratic_program const* program;
  n_array_view<long const, 1> inactive;
  n_array_view<double const, 1> inactive_values; // a_d.x of the inactive constraints
  double maximum_step;
  n_array_view<double const, 1> direction;
  // Nonzero at the inactive positions that the line search passes over;
  // empty for none.
  n_array_view<signed char const, 1> skipped = {};
  // The nonzero entries of the program's normals; empty: taken as dense.
  constraint_support support = {};
};

struct candidate_step_evaluation_result {
  n_array_view<double, 1> x;
  n_array_view<double, 1> gradient;
  double value = 0.0;
  double change = 0.0; // of q from the candidate's x
  double step = 0.0;
  signed char blocking_sign = 0;
  long blocking_position = -1; // in the inactive list
};

struct step_computation_result {
  n_array_view<double, 1> x;
  double value = 0.0;
  double change = 0.0; // of q from the step's start
  n_array_view<double, 1> gradient;
  signed char blocking_sign = 0;
  long blocking_position = -1;
  bool optimal = false;
};

struct line_search_result {
  double step;
  signed char sign;
  long position;
};

// The ratio test over the inactive constraints; ties keep the earlier one.
line_search_result line_search(candidate_step_descriptor const& candidate);

// Moves along the candidate as far as allowed; fails "step is unbounded"
// when nothing blocks an unlimited step. Besides q at the new point it gives
// the change of q, a g.s + 0.5 a^2 s^T H s for the step a along s, which q
// itself rounds away once it is large against the changes.
void evaluate_candidate_step(candidate_step_evaluation_result& result, candidate_step_descriptor const& candidate);

// What counts as a blocked candidate that changes nothing. `exact`: its
// value equals the best one. `within_rounding`: its value exceeds the best
// one by no more than the rounding of the value. A candidate is a descent
// direction moved no farther than its minimum, so a computed rise means the
// exact change is below rounding too: the blocking bound is at zero slack
// up to rounding, where it may become active without moving.
enum class zero_step_test { exact, within_rounding };

// How candidates are compared. `value`: by q at the new point. `change`: by
// the change of q along the step; where q is large (1e14, whose rounding is
// about 0.03) a true descent of 0.01 leaves the computed q as it is, and no
// candidate would count as a step at a point that is not stationary.
enum class candidate_measure { value, change };

// Which slopes and curvatures count as none. `rounding`: slopes within 1000
// units of rounding of the gradient's scale, curvatures within 1000 units
// of the Hessian's largest entry or of the magnitudes of s^T H s's terms.
// `exact`: only a zero slope, and curvatures within the rounding of s^T H s
// itself; along a nearly singular Hessian (eigenvalues 1e-6 and 3.5e10, q =
// -1.2e15) a slope of 6.3 at that scale still lowered q by 2.9e3 over the
// long step it allows.
enum class flatness_test { rounding, exact };

// Whether a step was found; the best candidate lands in the result.
bool compute_step(step_computation_result& result, step_problem_descriptor const& problem,
                  zero_step_test zero_step = zero_step_test::exact,
                  candidate_measure measure = candidate_measure::value,
                  flatness_test flatness = flatness_test::rounding);

// Least-squares multipliers of the selected constraints against the
// gradient: the minimum-norm solution of A_S lambda = gradient.
void estimate_lagrange_multipliers(n_array_view<double, 1> multipliers, n_array_view<long const, 1> selected,
                                   n_array_view<double const, 2> constraint_matrix,
                                   n_array_view<double const, 1> gradient);

// q(x) = g.x + 0.5 x.(H x) and the gradient H x + g of the program at x.
double compute_value_gradient(n_array_view<double, 1> gradient, quadratic_program const& program,
                              n_array_view<double const, 1> x);

} // namespace telka::prgq
