#pragma once

#include "linear_algebra/solve.hpp"
#include "n_array/type/packed_matrix_view.hpp"

// Triangular solves with many right-hand sides at once, in place on B, which
// is returned: with a packed lower-triangular factor from the left (tptrs),
// and with a stored upper-triangular factor from the right (trsm). As with
// the other solves, the factor must be nonsingular; LAPACK's info is not
// examined. B has unit row stride.
namespace telka::lins {

// L X = B for a packed lower-triangular L of order rows(B).
n_array_subview<double, 2> inplace_left_solve(n_array_subview<double, 2> b, packed_lower_triangular_view<double const> l);

// L^T X = B for a packed lower-triangular L given with a pending transpose.
n_array_subview<double, 2> inplace_left_solve(
    n_array_subview<double, 2> b,
    lint::p_operation_matrix_view<double const, linb::lower_triangular_structure, bast::matrix_operation_t::transpose>
        lt);

// X R = B for an upper-triangular R of order columns(B).
n_array_subview<double, 2> inplace_right_solve(n_array_subview<double, 2> b, upper_triangular_subview<double const> r);

} // namespace telka::lins
