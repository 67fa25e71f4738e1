#pragma once

#include "n_array/type/n_array_view.hpp"
#include "optimization/algorithm/local_quadratic_approximation.hpp"
#include "trust_region/optimization/trust_region_subproblem_safeguard.hpp"

namespace telka::opttrs {

// The Moré–Sorensen iteration on the shift lambda for
// min g.s + 1/2 s^T H s subject to |s| <= radius, with the hard case (g
// nearly orthogonal to the eigenvectors of the smallest eigenvalue) handled
// by a step along an approximate null vector of H + lambda I. The result
// satisfies (H + lambda I) p = -g for the Cholesky solution p, lambda >= 0,
// and, when lambda > 0, |s| within 10 % of the radius or a hard-case step
// whose model value is within a factor 0.81 of the optimum.
class trust_region_subproblem_solver {
public:
  // Writes the step, updates lambda (in: a start value) and returns the
  // predicted change g.s + 1/2 s^T H s. Throws optimizer_subproblem_error
  // when the iteration stops making progress.
  double solve(trust_region_subproblem_safeguard& safeguard, n_array_view<double const, 1> gradient,
               n_array_view<double const, 2, linb::symmetric_structure> hessian, double radius, double& lambda,
               n_array_view<double, 1> step) const;
  // The same after the radius shrank: the safeguard is first narrowed to
  // the new radius, keeping what it learnt about positive definiteness.
  double resolve(trust_region_subproblem_safeguard& safeguard, n_array_view<double const, 1> gradient,
                 n_array_view<double const, 2, linb::symmetric_structure> hessian, double radius, double& lambda,
                 n_array_view<double, 1> step) const;
  // The same iteration for a Hessian carried as structure alone: every
  // factorization and solve through the model's shifted system, the
  // safeguard built from its norm bound and diagonal. Without a dense factor
  // there is no move along an approximate null vector: a step inside the
  // region at lambda > 0 is kept within the radius tolerance of the
  // boundary, otherwise lambda takes its Newton update; a failed
  // factorization raises the safeguard's indefiniteness bound to lambda. The
  // predicted change comes from the structure's product.
  double solve(trust_region_subproblem_safeguard& safeguard, optb::structured_quadratic_approximation const& model,
               double radius, double& lambda, n_array_view<double, 1> step) const;
  double resolve(trust_region_subproblem_safeguard& safeguard, optb::structured_quadratic_approximation const& model,
                 double radius, double& lambda, n_array_view<double, 1> step) const;
};

// g^T s + 1/2 s^T H' s with the product from the structure, both sums
// compensated.
double compute_structured_step_delta(optb::structured_quadratic_approximation const& model,
                                     n_array_view<double const, 1> step);

// When a Newton update no longer moves lambda: true when p, inside the
// region at a lambda below the rounding of H, is the interior solution of a
// semidefinite H (lambda is then taken as 0); otherwise the iteration stalls.
bool is_semidefinite_interior_shift(trust_region_subproblem_safeguard const& safeguard, double radius,
                                    double lambda, double step_norm);

// Chooses signs e_i = +1 or -1 row by row so that the forward solution of
// L y = e grows fast (ties give -1); L is lower triangular with a positive
// diagonal.
void maximize_lower_triangular_matrix_solution(n_array_subview<double const, 2> lower,
                                               n_array_view<double, 1> signs);

// The step norm is within 10 % of the radius, or lambda = 0 with the step
// inside.
bool satisfies_subproblem_stop_condition1(double radius, double lambda, double step_norm);
// t = tau^2 z^T (H + lambda I) z is small against c + lambda radius^2,
// c = p^T (H + lambda I) p: p + tau z is then a near-optimal hard-case step.
bool satisfies_subproblem_stop_condition2(double radius, double lambda, double c, double t);

} // namespace telka::opttrs
