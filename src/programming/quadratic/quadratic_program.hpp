#pragma once

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array_view.hpp"

// Quadratic programs under linear inequality constraints:
//   minimise q(x) = g.x + 0.5 x^T H x
//   subject to l_d <= a_d.x <= b_d for the two-sided constraints d < m1
//          and a_d.x <= u_(d - m1) for the one-sided constraints m1 <= d < m,
// a_d being column d of the constraint matrix A (n x m).
namespace telka::prgq {

struct solver_options {};

struct quadratic_program {
  n_array_view<double const, 1> linear_term;                        // g, n
  n_array_view<double const, 2, linb::symmetric_structure> hessian; // H, n x n, lower triangle
  n_array_view<double const, 2> constraint_matrix;                  // A, n x m
  n_array_view<double const, 2> bound_matrix;                       // 2 x m1: column d is (l_d, b_d)
  n_array_view<double const, 1> upper_bound_vector;                 // m - m1
};

// The first three arrays hold up to n entries; on return their lengths are
// the number of active constraints, sorted together by constraint index.
struct solver_result {
  n_array_view<long, 1> active_constraint_vector;
  // +1 where the lower bound of the constraint is active, -1 where its upper.
  n_array_view<double, 1> active_constraint_sign_vector;
  // Signed so that sign times multiplier is positive.
  n_array_view<double, 1> lagrange_multiplier_vector;
  // The feasible starting point on entry, the minimiser on return.
  n_array_view<double, 1> x;
  double value = 0.0;
};

// Gives each of the four arrays that is still empty n entries of the scope.
void setup_solver_result(solver_result& result, scoped_allocator& scope, long n);

} // namespace telka::prgq
