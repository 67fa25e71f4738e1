#pragma once

#include <cstdint>

#include "base/memory/scoped_allocator.hpp"
#include "n_array/type/n_array_view.hpp"
#include "programming/quadratic/quadratic_program.hpp"

// Active sets and Lagrange multipliers of problems with constraints c_j >= 0
// (and c_j <= u_j for the first m_u): mu > 0 marks a constraint active at 0,
// mu < 0 one active at its upper bound, and at a KKT point
// g = sum_k mu_k grad c_(j_k). Constraint gradients are n x m arrays whose
// column j is the gradient of c_j.
//
// The multiplier and active-index views have room for min(n, m) entries;
// their extents are the current counts, and the operations set them anew.
namespace telka::prglg {

// An active set for a new point and its multipliers: the constraints near a
// bound whose gradient points along g, closest first, as far as their
// gradients are linearly independent; then their multipliers refined.
// A candidate counts as dependent when no entry of its gradient, taken
// outside the span of those accepted before it, exceeds the independence
// tolerance (2^-52 unless the caller knows the scale of its gradients
// better). Writes the candidate line to standard output.
void estimate_lagrangian(n_array_view<double, 1>& multipliers, n_array_view<std::int64_t, 1>& active,
                         n_array_view<double const, 1> gradient, n_array_view<double const, 1> constraint_values,
                         double tolerance, n_array_view<double const, 2> constraint_gradients,
                         n_array_view<double const, 1> upper_bounds,
                         double independence_tolerance = 2.220446049250313e-16);

// The largest magnitude among g and the constraint gradients, at least 1:
// the scale of the rounding that gradients formed as sums of such terms
// carry. A constraint that vanishes identically along a face has a computed
// gradient of that rounding, not of 0.
double compute_gradient_scale(n_array_view<double const, 1> gradient,
                              n_array_view<double const, 2> constraint_gradients);

// Sets to 0 every entry of the constraint gradients (n x m, column j the
// gradient of c_j) at most 2^-52 times the largest magnitude in its row
// among g and the constraint gradients. Such an entry is rounding of the
// terms that make that derivative, not a derivative: a constraint that
// vanishes along a face (c = -2 beta^2 |w| with two class rows) has a
// derivative across the face of 1.6e-15 beside 21.7 in g, and a genuine
// but small one along the face (2.7e-14 where that row's entries are
// 1e-13). Kept, the noise ties the face's steps to the other variable and
// gives the constraint a multiplier of 4.5e13.
void clear_rounding_level_entries(n_array_view<double, 2> constraint_gradients,
                                  n_array_view<double const, 1> gradient);

// The constraints within the tolerance of a bound whose gradient has a
// positive (lower bound) or negative (upper bound) product with g, without
// those in exclude (increasing), ordered by distance to the bound, ties by
// index; the signs are +1 (lower) and -1 (upper). Both from the scope.
void select_candidate_active_constraints(n_array_view<std::int64_t, 1>& candidates, n_array_view<double, 1>& signs,
                                         scoped_allocator& scope, n_array_view<std::int64_t const, 1> exclude,
                                         double tolerance, n_array_view<double const, 1> gradient,
                                         n_array_view<double const, 1> constraint_values,
                                         n_array_view<double const, 2> constraint_gradients,
                                         n_array_view<double const, 1> upper_bounds);

// Least-squares multipliers of the active set, whose current multipliers
// give the signs; when some have the wrong sign, the sign-constrained
// problem decides, and constraints whose multiplier vanishes leave the set.
void estimate_lagrange_multipliers(n_array_view<double, 1>& multipliers, n_array_view<std::int64_t, 1>& active,
                                   n_array_view<double const, 1> gradient,
                                   n_array_view<double const, 2> constraint_gradients);

// minimise 0.5 nu^T (M^T M) nu - (M^T g)^T nu subject to nu_i >= 0 where
// mu_i > 0 and nu_i <= 0 otherwise, M the n x k matrix of active gradients;
// M^T M is regularised by max |g_i| / 100 when the normals are nearly
// dependent: a zero normal, or a smallest eigenvalue of the Gram matrix of
// the normals scaled to unit length at most 1000 * 2^-52 or within the
// rounding of the eigenvalues of a computed Gram matrix of its size (a
// normal that is merely short is no reason).
prgq::quadratic_program compute_lagrange_multiplier_quadratic_program(scoped_allocator& scope,
                                                                      n_array_view<double const, 1> gradient,
                                                                      n_array_view<double const, 2> active_gradients,
                                                                      n_array_view<double const, 1> multipliers);

} // namespace telka::prglg
