#pragma once

#include <cstdint>

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array_view.hpp"
#include "optimization/constrained/termination.hpp"
#include "programming/quadratic/quadratic_program.hpp"

// Quadratically constrained quadratic programs:
//   minimise q(x) = g.x + 0.5 x^T H x
//   subject to 0 <= c_j(x) for j < m and c_j(x) <= u_j for j < m_u,
// with c_j(x) = cV_j + cG_j.x + 0.5 x^T C x and C = cH[cHiv_j] (no quadratic
// term when cHiv_j = -1).
namespace telka::prgqcq {

struct qcq_program {
  n_array_view<double const, 1> gradient;                           // g, n
  n_array_view<double const, 2, linb::symmetric_structure> hessian; // H, n x n, lower triangle
  n_array_view<double const, 1> cV;                                 // c_j(0), m
  n_array_view<double const, 2> cG;                                 // n x m, column j the gradient of c_j at 0
  n_array_view<std::int64_t const, 1> cHiv;                         // m: index into cH or -1
  n_array_view<double const, 3> cH;                                 // n x n x p, lower triangles
  n_array_view<double const, 1> cub;                                // m_u upper bounds
};

struct step_searcher_options {
  prgq::solver_options solver;
  // The normal step is confined to this fraction of the radius.
  double penalty_step_radius_fraction;
};

struct solver_options {
  step_searcher_options step_searcher;
  optctm::termination_options termination;
  // The iteration stops when the last accepted step's largest component is
  // below it and the active set did not change.
  double stall_tolerance;
};
static_assert(sizeof(solver_options) == 8 * 8);

// x: the start point on entry, the solution on return. The active indices
// and multipliers have room for min(n, m) entries; their lengths are set on
// return.
struct solver_result {
  n_array_view<double, 1> x;
  n_array_view<std::int64_t, 1> active;
  n_array_view<double, 1> multipliers;
};

// Gives each of the three arrays that is still empty length entries of the scope.
void setup_solver_result(solver_result& result, scoped_allocator& scope, long length);

} // namespace telka::prgqcq
