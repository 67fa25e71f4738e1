#pragma once

#include <cstdint>

#include "n_array/type/n_array_view.hpp"

// Quadratic constraint models moved by a step, shared by the QCQP solver
// and the constrained step search. Gradients are n x m (column j that of
// c_j), Hessians n x n x p (lower triangles).
namespace telka::prgqcq {

// sum_j max(-c_j, 0).
double compute_constraint_violation_norm(n_array_view<double const, 1> values);
// The same plus sum over j < m_u of max(c_j - u_j, 0).
double compute_constraint_violation_norm(n_array_view<double const, 1> values,
                                         n_array_view<double const, 1> upper_bounds);

// Values c_j + G_j.s + 0.5 s^T C s and gradients G_j + C s at the step s,
// C = hessians[index_j] (absent for index -1).
void compute_updated_constraint_value_gradient(n_array_view<double, 1> values, n_array_view<double, 2> gradients,
                                               n_array_view<double const, 1> c, n_array_view<double const, 2> g,
                                               n_array_view<std::int64_t const, 1> hessian_index,
                                               n_array_view<double const, 3> hessians,
                                               n_array_view<double const, 1> s);

// The same with one Hessian per constraint (C = hessians[j]).
void compute_updated_constraint_value_gradient(n_array_view<double, 1> values, n_array_view<double, 2> gradients,
                                               n_array_view<double const, 1> c, n_array_view<double const, 2> g,
                                               n_array_view<double const, 3> hessians,
                                               n_array_view<double const, 1> s);

// Values only, one Hessian per constraint: c_j + G_j.s + 0.5 s^T C_j s.
void compute_update_constraint_value_vector(n_array_view<double, 1> values, n_array_view<double const, 1> c,
                                            n_array_view<double const, 1> s, n_array_view<double const, 2> g,
                                            n_array_view<double const, 3> hessians);

} // namespace telka::prgqcq
