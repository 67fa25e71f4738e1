#pragma once

#include <cstdint>

#include "n_array/type/n_array_view.hpp"

// The Lagrangian L = f - sum over the active constraints of mu_k c_(j_k) of
// problems with constraints c_j >= 0 (and c_j <= u_j for the first m_u).
// Constraint gradients are n x m arrays whose column j is the gradient of c_j.
namespace telka::optcr {

// gL = g - sum_k mu_k grad c_(j_k).
void compute_lagrangian_gradient(n_array_view<double, 1> lagrangian_gradient, n_array_view<double const, 1> gradient,
                                 n_array_view<std::int64_t const, 1> active, n_array_view<double const, 1> multipliers,
                                 n_array_view<double const, 2> constraint_gradients);

// L = H - sum_k mu_k C_(j_k) on the lower triangle, the constraint Hessians
// an n x n x m array indexed by constraint.
void compute_lagrangian_hessian(n_array_view<double, 2, linb::symmetric_structure> lagrangian_hessian,
                                n_array_view<double const, 2, linb::symmetric_structure> hessian,
                                n_array_view<std::int64_t const, 1> active, n_array_view<double const, 1> multipliers,
                                n_array_view<double const, 3> constraint_hessians);

// The same with a Hessian index per constraint (-1 for a linear one) into an
// n x n x p array.
void compute_lagrangian_hessian(n_array_view<double, 2, linb::symmetric_structure> lagrangian_hessian,
                                n_array_view<double const, 2, linb::symmetric_structure> hessian,
                                n_array_view<std::int64_t const, 1> active, n_array_view<double const, 1> multipliers,
                                n_array_view<std::int64_t const, 1> hessian_index,
                                n_array_view<double const, 3> constraint_hessians);

} // namespace telka::optcr
