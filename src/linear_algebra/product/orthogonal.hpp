#pragma once

#include "linear_algebra/type/orthogonal_matrix_view.hpp"
#include "n_array/type/n_array_view.hpp"

namespace telka::lino {

// The first k columns of Q's reflector storage become the explicit first k
// columns of Q (orgqr).
void inplace_unpack_orthogonal_matrix(orthogonal_matrix_view<double> const& q, long k);

// The first c columns of Q (c >= the number of reflectors) into the m x c
// destination: the reflectors are copied into its leading columns, then
// expanded (orgqr).
void unpack_orthogonal_matrix(n_array_subview<double, 2> destination, orthogonal_matrix_view<double> const& q);

} // namespace telka::lino

namespace telka::linp {

// C = op(Q) C with Q's operation (ormqr, left).
n_array_subview<double, 2> inplace_product(orthogonal_matrix_view<double> const& q, n_array_subview<double, 2> c);

} // namespace telka::linp
